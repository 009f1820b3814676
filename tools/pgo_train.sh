#!/bin/sh
# Trains a profiling build of nimbolt on the repository's own files, so that
# the profile-guided build is the same wherever it is made: the C++ sources
# (text), the word dictionary, and the profiling program itself (x86-64 code).
# Each is compressed and restored with one worker, at the default settings and
# with the trick that suits it.
# Usage: sh tools/pgo_train.sh path/to/profiling/nimbolt
set -eu
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/nimbolt-pgo-XXXXXX")
trap 'rm -rf "$work"' EXIT

find "$top/base" "$top/engine" "$top/tricks" "$top/app" -type f \( -name '*.cpp' -o -name '*.h' \) |
    LC_ALL=C sort | xargs cat > "$work/sources.txt"
cp "$top/data/EnWiki.fsd" "$work/dictionary.fsd"
cp "$binary" "$work/program.bin"
# A fixed time: the entries store it, and it is coded like the data.
touch -d "2020-01-02 03:04:05 UTC" "$work/sources.txt" "$work/dictionary.fsd" "$work/program.bin"
cd "$work"

# The profile also records some pointer values: without address randomisation
# they are the same on every run (setarch is part of util-linux).
run="$binary"
if setarch "$(uname -m)" -R true 2>/dev/null; then
    run="setarch $(uname -m) -R $binary"
fi

train() {
    name=$1
    shift
    $run e -j1 -y "$@" "-f$name.nbt" sources.txt dictionary.fsd program.bin >/dev/null
    mkdir "restored-$name"
    $run d -j1 -y "-Crestored-$name" "$name.nbt" >/dev/null
    for file in sources.txt dictionary.fsd program.bin; do
        cmp "$file" "restored-$name/$file"
    done
}
train plain
train text -t2
train code -t3
echo "pgo: trained on $(wc -c < sources.txt) bytes of sources, $(wc -c < dictionary.fsd) of dictionary, $(wc -c < program.bin) of program"
