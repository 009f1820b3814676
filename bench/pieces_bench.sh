#!/bin/bash
# Pipes and pieces at scale: peak memory of pipe round trips, a large file
# through files as pieces, the -s speed-up on one file, and the size cost of
# cutting into pieces. Long and CPU-heavy: run by hand, one part at a time,
# never in CI.
#
# Usage: bash bench/pieces_bench.sh NIMBOLT WORKDIR PART [ARGS...]
#   input MB                  WORKDIR/corpus-MB.bin: the shared corpus (files in name order) repeated to MB MiB
#   pipe MB [SWITCHES...]     cat input | e -f- - | d -c - | cmp: both sides' peak RSS and wall time
#   files MB [SWITCHES...]    e -fbig.nbt input; l; d into a folder; cmp: peak RSS and wall times
#   speedup FILE PIECE_MB WORKERS [SWITCHES...]
#                             one entry at -j1 against -sPIECE_MB -jWORKERS: wall times, ratio, sizes
#   sizecost FILE [SWITCHES...]
#                             archive sizes of FILE cut at -s64, -s256 and -s1024 (pieces coded at -j4)
# Peak memory is /usr/bin/time -v's "Maximum resident set size".
set -euo pipefail

nimbolt=$(readlink -f "$1")
work=$2
part=$3
shift 3
mkdir -p "$work"
cd "$work"
corpus=${BENCH_CORPUS:-$(dirname "$nimbolt")/../../shared/corpus}

# Peak RSS in MB and wall seconds from a /usr/bin/time -v log.
rss() { awk '/Maximum resident set size/ { printf "%.0f", $6 / 1024 }' "$1"; }
wall() {
    awk -F': ' '/Elapsed \(wall clock\)/ {
        n = split($2, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i]; printf "%.1f", s }' "$1"
}

make_input() {
    local megabytes=$1 out=corpus-$1.bin
    if [ ! -s "$out" ] || [ "$(stat -c %s "$out")" -ne $((megabytes * 1048576)) ]; then
        local one=corpus-once.bin
        find "$corpus" -maxdepth 1 -type f ! -name 'SHA256SUMS' ! -name 'README.md' | LC_ALL=C sort | xargs cat > "$one"
        local size
        size=$(stat -c %s "$one")
        (for ((i = 0; i <= megabytes * 1048576 / size; ++i)); do cat "$one"; done) | head -c $((megabytes * 1048576)) > "$out"
    fi
    echo "$out"
}

case "$part" in
input)
    make_input "$1"
    ;;
pipe)
    megabytes=$1
    shift
    input=$(make_input "$megabytes")
    cat "$input" | /usr/bin/time -v -o pipe-e.time "$nimbolt" e "$@" -f- - 2> pipe-e.log |
        /usr/bin/time -v -o pipe-d.time "$nimbolt" d -c - 2> pipe-d.log | cmp - "$input"
    echo "pipe $megabytes MiB $*: same bytes; e: $(wall pipe-e.time) s, peak RSS $(rss pipe-e.time) MB;" \
        "d -c: $(wall pipe-d.time) s, peak RSS $(rss pipe-d.time) MB; $(tail -n 1 pipe-e.log)"
    ;;
files)
    megabytes=$1
    shift
    input=$(make_input "$megabytes")
    rm -rf big.nbt restored
    mkdir restored
    ln -sf "$input" big.bin
    /usr/bin/time -v -o files-e.time "$nimbolt" e "$@" -fbig.nbt big.bin > files-e.log 2>&1
    "$nimbolt" l big.nbt > files-l.log
    (cd restored && /usr/bin/time -v -o ../files-d.time "$nimbolt" d ../big.nbt > ../files-d.log 2>&1)
    cmp restored/big.bin "$input"
    echo "files $megabytes MiB $*: same bytes; e: $(wall files-e.time) s, peak RSS $(rss files-e.time) MB;" \
        "d: $(wall files-d.time) s, peak RSS $(rss files-d.time) MB; $(tail -n 1 files-e.log)"
    echo "l:"
    cat files-l.log
    ;;
speedup)
    file=$1 piece=$2 workers=$3
    shift 3
    rm -f one.nbt cut.nbt
    /usr/bin/time -v -o one.time "$nimbolt" e "$@" -j1 -fone.nbt "$file" > one.log 2>&1
    /usr/bin/time -v -o cut.time "$nimbolt" e "$@" -s"$piece" -j"$workers" -fcut.nbt "$file" > cut.log 2>&1
    one=$(wall one.time)
    cut=$(wall cut.time)
    echo "speedup $(basename "$file") $*: one entry -j1 $one s ($(stat -c %s one.nbt) bytes);" \
        "-s$piece -j$workers $cut s ($(stat -c %s cut.nbt) bytes);" \
        "$(awk -v a="$one" -v b="$cut" 'BEGIN { printf "%.2f", a / b }') x, size cost" \
        "$(awk -v a="$(stat -c %s one.nbt)" -v b="$(stat -c %s cut.nbt)" 'BEGIN { printf "%+.2f%%", 100 * (b - a) / a }')"
    ;;
sizecost)
    file=$1
    shift
    line="$(basename "$file") $(stat -c %s "$file") bytes $*:"
    for piece in 64 256 1024; do
        rm -f cost.nbt
        /usr/bin/time -v -o cost.time "$nimbolt" e "$@" -s"$piece" -j4 -fcost.nbt "$file" > cost.log 2>&1
        line="$line -s$piece $(stat -c %s cost.nbt) ($(wall cost.time) s, $(rss cost.time) MB)"
    done
    echo "$line"
    ;;
*)
    echo "unknown part: $part" >&2
    exit 2
    ;;
esac
