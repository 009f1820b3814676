#!/bin/sh
# The library as make install puts it in (under a DESTDIR): a C program built
# against it through pkg-config, linked shared and static, round-trips the
# shared corpus (or, without it, the repository's own files) in memory and on disk.
#   installed_library_test.sh BUILD_DIR SOURCE_DIR
set -eu
for tool in cc pkg-config; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "note: no $tool on this machine: the installed library's test is skipped"
        exit 77
    fi
done
build=$1
source=$2
stage=$(mktemp -d "${TMPDIR:-/tmp}/nimbolt-lib-XXXXXX")
trap 'rm -rf "$stage"' EXIT INT TERM
DESTDIR="$stage/root" cmake --install "$build" >/dev/null
libdir=$(sed -n 's/^libdir=//p' "$build/nimbolt.pc")
export PKG_CONFIG_PATH="$stage/root$libdir/pkgconfig"
export PKG_CONFIG_SYSROOT_DIR="$stage/root"
program="$source/tests/lib/c_roundtrip.c"
cc -std=c99 -Wall -Wextra -Werror -o "$stage/shared" "$program" $(pkg-config --cflags --libs nimbolt)
cc -std=c99 -Wall -Wextra -Werror -o "$stage/static" "$program" $(pkg-config --cflags nimbolt) \
    "$stage/root$libdir/libnimbolt.a" $(pkg-config --static --libs-only-l nimbolt | sed 's/-lnimbolt//')

corpus="$source/../shared/corpus"
if [ -d "$corpus" ]; then
    set -- $(find "$corpus" -maxdepth 1 -type f ! -name README.md ! -name SHA256SUMS | sort)
else
    echo "note: $corpus not found: the round trip uses the repository's own files"
    set -- "$source/README.md" "$source/lib/nimbolt_library.cpp" "$source/include/nimbolt/nimbolt.h"
fi
mkdir "$stage/shared-run" "$stage/static-run"
LD_LIBRARY_PATH="$stage/root$libdir" "$stage/shared" "$stage/shared-run" "$@"
# The static program needs no library at run time; it codes the files under 200 kB.
[ -z "$(ldd "$stage/static" | grep libnimbolt || true)" ]
small=""
for file in "$@"; do
    [ "$(wc -c < "$file")" -lt 200000 ] && small="$small $file"
done
"$stage/static" "$stage/static-run" $small
mkdir "$stage/small-run"
(cd "$stage/small-run" && "$build/nimbolt" e -m96 -ffiles.nbt $small >/dev/null)
cmp "$stage/static-run/files.nbt" "$stage/small-run/files.nbt"
# The archive is the one the program writes for the same files.
mkdir "$stage/program-run"
(cd "$stage/program-run" && "$build/nimbolt" e -m96 -ffiles.nbt "$@" >/dev/null)
cmp "$stage/shared-run/files.nbt" "$stage/program-run/files.nbt"
echo "installed library: OK"
