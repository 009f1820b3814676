#!/bin/sh
# Runs every libFuzzer target of a fuzz build for a fixed time, all at once,
# each on a working copy of its committed seed corpus plus its regression
# files, and prints per target the executions and the findings.
#   tools/run_fuzz.sh BUILD_DIR [SECONDS_PER_TARGET] [PROCESSES_PER_TARGET]
# FUZZ_TARGETS (a list of names) runs only those targets.
# A finding (crash, timeout, out of memory) is written to
# BUILD_DIR/fuzz-work/TARGET/findings/; turn each into a regression file under
# tests/fuzz/regressions/TARGET/, named after its defect.
set -u
build=$(cd "$1" && pwd)
seconds=${2:-60}
processes=${3:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
targets=${FUZZ_TARGETS:-"stream_decoder trick_decoder archive_reader"}

for target in $targets; do
    work="$build/fuzz-work/$target"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/findings"
    cp "$root/tests/fuzz/corpus/$target/"* "$work/corpus/"
    [ -d "$root/tests/fuzz/regressions/$target" ] && cp "$root/tests/fuzz/regressions/$target/"* "$work/corpus/" 2>/dev/null
    # Restoring takes over every terminating signal while an input runs, and
    # the fuzzer's SIGALRM (its time limit per input) can reach another thread
    # of the process then: the entry reader runs without that time limit, under the outer one.
    limit=-timeout=20
    [ "$target" = archive_reader ] && limit=-timeout=0
    p=1
    while [ "$p" -le "$processes" ]; do
        # Leaks are looked for by make asan; here they would only stop the run.
        # An input that never ends is stopped by the outer time limit: its log then has no final stats.
        ( cd "$build" && ASAN_OPTIONS=detect_leaks=0 timeout -s KILL $((seconds + 300)) "./fuzz_$target" \
            -max_total_time="$seconds" -print_final_stats=1 -max_len=16384 "$limit" -rss_limit_mb=3072 \
            -detect_leaks=0 -artifact_prefix="$work/findings/" \
            "$work/corpus" > "$work/log.$p" 2>&1 ) &
        p=$((p + 1))
    done
done
wait

total=0
found=0
for target in $targets; do
    work="$build/fuzz-work/$target"
    executions=0
    for log in "$work"/log.*; do
        n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
        executions=$((executions + ${n:-0}))
    done
    findings=$(ls "$work/findings" | wc -l)
    # A process that ended without its final stats (killed, or stopped by the outer limit) is a finding too.
    for log in "$work"/log.*; do
        grep -q '^stat::number_of_executed_units' "$log" || findings=$((findings + 1))
    done
    printf '%-16s %12d executions  %d findings\n' "$target" "$executions" "$findings"
    total=$((total + executions))
    found=$((found + findings))
done
printf '%-16s %12d executions  %d findings\n' "all" "$total" "$found"
[ "$found" -eq 0 ]
