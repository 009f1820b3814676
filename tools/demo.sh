#!/bin/sh
# Compresses and restores one sample file with the given nimbolt binary and prints the sizes.
set -eu
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
top=$(cd "$(dirname "$0")/.." && pwd)
sample="$top/../shared/corpus/alice29.txt"
[ -f "$sample" ] || sample="$top/data/demo-sample.txt"

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbolt-demo-XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
name=$(basename "$sample")
cp "$sample" "$work/$name"
chmod u+w "$work/$name"
mkdir "$work/restored"

cd "$work"
"$binary" e "$name"
cd restored
"$binary" d "../${name%.*}.nbt"
cmp "$work/$name" "$work/restored/$name"

original=$(wc -c < "$work/$name")
packed=$(wc -c < "$work/${name%.*}.nbt")
echo
echo "sample:     $name"
echo "original:   $original bytes"
echo "compressed: $packed bytes ($(awk "BEGIN { printf \"%.3f\", 8 * $packed / $original }") bits per byte)"
echo "restored:   identical"
