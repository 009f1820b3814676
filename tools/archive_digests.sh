#!/bin/sh
# Prints one line per (file, switches) pair: the SHA-256 of the archive that
# the given nimbolt binary writes for that corpus file. Two builds that must
# write identical archives print identical lists (compare with diff).
#   tools/archive_digests.sh BUILD/nimbolt [CORPUS_DIR] [quick]
# "quick" leaves out -a and the files over 1 MB at the slow settings.
set -eu
bin=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
corpus=${2:-$(dirname "$0")/../../shared/corpus}
corpus=$(cd "$corpus" && pwd)
quick=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
dict=$(cd "$(dirname "$0")/../data" && pwd)/EnWiki.fsd
cp "$dict" "$work/EnWiki.fsd"
settings="-t0 -t1 -t2 -t3 -t4 -t5 -p -o2 -o128 -m48"
[ "$quick" = quick ] || settings="$settings -a"
for f in "$corpus"/*; do
    name=$(basename "$f")
    case "$name" in README.md|SHA256SUMS) continue ;; esac
    [ -f "$f" ] || continue
    size=$(wc -c < "$f")
    for s in $settings; do
        if [ "$quick" = quick ] && [ "$size" -gt 1000000 ] && { [ "$s" = -o128 ] || [ "$s" = -t1 ]; }; then
            continue
        fi
        (cd "$work" && "$bin" e -j4 $s "-fout.nbt" "$f" >/dev/null 2>&1) || echo "FAILED $name $s"
        if [ -f "$work/out.nbt" ]; then
            printf '%s %s %s\n' "$(sha256sum < "$work/out.nbt" | cut -c1-16)" "$s" "$name"
            rm -f "$work/out.nbt"
        fi
    done
done
