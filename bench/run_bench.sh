#!/bin/sh
# Benchmark: NIMBOLT against xz, bzip2, zstd and brotli over the shared corpus, one table.
#
# Usage: sh bench/run_bench.sh [path/to/nimbolt] [options of bench/bench.py]
# Environment:
#   BENCH_CORPUS=dir     corpus directory (default: <repo>/../shared/corpus)
#   BENCH_FILES=a,b      only these corpus files
#   BENCH_REPEAT=3       runs of a short command (median reported)
#   BENCH_SHORT=2        a command faster than this many seconds counts as short
#   BENCH_TRICKS=1,2,3,4 NIMBOLT trick columns (default 1,2,3,4): -t1 on every file, -t2 on text files,
#                        -t3 on x86 binaries (with an xz --x86 column beside it), -t4 on audio/image
#                        files; empty for none
#   BENCH_MIXED=1        add the mixed-input table: every corpus file once, one after the other
#   BENCH_LARGE=1        add the large-input table (>= 100 MiB built from the corpus)
#   BENCH_LARGE_COMPETITORS=0   in the large table, NIMBOLT only
#   BENCH_SPEED_BASE=commit      the single-stream speed table compares against a build of this commit
#                                (default: the one before the speed work); none: no such table
#                                (HEAD~1 for the A/B of the last commit); beside it the instructions per byte
#                                (callgrind; BENCH_SPEED_INSTRUCTIONS=0: none) and the perfect-prefetch ceiling table
#   BENCH_SPEED_ROUNDS=5         rounds per file of that table
#   BENCH_SPEED_ONLY=1           only that table (no corpus, workers or trick tables)
#   BENCH_AUTO_BASE=path/to/nimbolt  the -a table shows this build's -a beside (for instance main before a change)
#   BENCH_AUTO_PARALLEL=4        files measured at once in the -a table
#   BENCH_AUTO_LARGE=file        the -a table also codes this one large file with -t0 and -a (four workers)
#                                for CPU time and peak resident memory (for instance /tmp/segsearch-large/mixed.tar)
#   BENCH_SEGSEARCH=file         add the exact segmentation search table on this file (for instance
#                                /tmp/segsearch-large/mixed256.bin): 64 MiB against 256 MiB at -j1 and -jN, and
#                                e -t1 -j1 on both; BENCH_SEGSEARCH_CORES=2-8 the cores (the first alone for -j1),
#                                BENCH_SEGSEARCH_BASE=path/to/segment_search_bench another build's bench alternately
#                                beside it, BENCH_SEGSEARCH_INSTRUCTIONS=1 callgrind counts of the 64 MiB search
#   BENCH_ORACLE=1               add the oracle table (bench/oracle_bench.py, about 25 minutes of CPU): per corpus file
#                                the smallest entry over a wide grid of the choices an entry records, against -a
#   BENCH_ORACLE_JOBS=3          codings at once in the oracle (each with -j1)
#   BENCH_ORACLE_CACHE=file      JSON file where the oracle keeps its sizes, so that a second run codes only what is new
set -u

here=$(cd "$(dirname "$0")" && pwd)
binary=${1:-build/nimbolt}
[ $# -gt 0 ] && shift

if ! command -v python3 >/dev/null 2>&1; then
    echo "bench: python3 is needed to run the benchmark" >&2
    exit 1
fi

# brotli and flac are the competitors that are often missing; install them when we may.
for tool in brotli flac; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
            echo "bench: installing $tool"
            apt-get install -y "$tool" >/dev/null 2>&1 ||
                { apt-get update >/dev/null 2>&1 && apt-get install -y "$tool" >/dev/null 2>&1; } ||
                echo "bench: could not install $tool; its column is skipped"
        fi
    fi
done

python3 "$here/bench.py" --nimbolt "$binary" "$@" || exit $?
[ "${BENCH_SPEED_ONLY:-}" = 1 ] && exit 0
# Workers and the automatic trick choice.
python3 "$here/parallel_bench.py" --nimbolt "$binary" || exit $?
# Reading through the index records: l against d, and d and t of one archive on the workers.
python3 "$here/index_bench.py" --nimbolt "$binary" || exit $?
# The exact segmentation search on a large mixed input (BENCH_SEGSEARCH).
if [ -n "${BENCH_SEGSEARCH:-}" ]; then
    set -- --bench "$(dirname "$binary")/tests/segment_search_bench" --cores "${BENCH_SEGSEARCH_CORES:-2-8}" \
        --whole "$binary"
    [ -n "${BENCH_SEGSEARCH_BASE:-}" ] && set -- "$@" --base "$BENCH_SEGSEARCH_BASE"
    [ "${BENCH_SEGSEARCH_INSTRUCTIONS:-}" = 1 ] && set -- "$@" --instructions
    python3 "$here/segsearch_bench.py" "$@" "$BENCH_SEGSEARCH" || exit $?
fi
# The automatic choice against its exhaustive mode (BENCH_AUTO_BASE: another build's -a beside it).
python3 "$here/auto_bench.py" --nimbolt "$binary" || exit $?
# The best entry the recorded choices give each file, against -a (slow: only when asked).
[ "${BENCH_ORACLE:-}" = 1 ] || exit 0
exec python3 "$here/oracle_bench.py" --nimbolt "$binary"
