#!/usr/bin/env python3
"""Benchmark of the exact segmentation search (-t1) on one large mixed input:
the search's time on a 64 MiB prefix and on 256 MiB, at -j1 pinned to one core
and at -jN pinned to N cores, wall and processor time, best of several runs,
the ratio of the two sizes (the search should grow about linearly: at most 5x),
and the digest of the pieces and groups, which must not change. With --base
another build's segment_search_bench runs alternately with this one on the
same cores (an A/B pair). With --instructions the 64 MiB search at -j1 is also
counted under callgrind (slow: minutes). With --whole the program itself codes
both sizes with e -t1 -j1.

    bench/segsearch_bench.py --bench build/tests/segment_search_bench FILE
        [--base OTHER_BENCH] [--cores 2-8] [--runs 3] [--instructions] [--whole build/nimbolt]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SIZES = (64, 256)


def coreList(text):
    cores = []
    for part in text.split(","):
        if "-" in part:
            low, high = part.split("-")
            cores.extend(range(int(low), int(high) + 1))
        else:
            cores.append(int(part))
    return cores


def pinned(cores):
    if shutil.which("taskset") is None:
        return []
    return ["taskset", "-c", ",".join(str(c) for c in cores)]


def searchOnce(bench, threads, cores, source, megabytes):
    """One run of the search bench: (wall s, cpu s, cuts cpu s, grouping wall s, digest)."""
    argv = pinned(cores) + [bench, "-j%d" % threads, source, str(megabytes)]
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(argv), done.stderr))
    line = done.stdout.strip().splitlines()[-1].split()
    return float(line[1]), float(line[2]), float(line[3]), float(line[4]), line[8]


def instructions(bench, core, source, megabytes):
    if shutil.which("valgrind") is None:
        return None
    with tempfile.TemporaryDirectory() as work:
        argv = pinned([core]) + ["valgrind", "--tool=callgrind", "--callgrind-out-file=%s/out" % work, bench, "-j1",
                                 source, str(megabytes)]
        done = subprocess.run(argv, capture_output=True, text=True)
        found = re.search(r"Collected : (\d+)", done.stderr)
        return int(found.group(1)) if found else None


def wholeProgram(nimbolt, core, source, megabytes):
    """Seconds (wall, cpu) of e -t1 -j1 on the prefix, and the archive's length."""
    with tempfile.TemporaryDirectory() as work:
        prefix = os.path.join(work, "in.bin")
        with open(source, "rb") as src, open(prefix, "wb") as out:
            left = megabytes << 20
            while left > 0:
                block = src.read(min(left, 1 << 24))
                if not block:
                    src.seek(0)
                    continue
                out.write(block)
                left -= len(block)
        argv = pinned([core]) + [nimbolt, "e", "-t1", "-j1", "-f" + os.path.join(work, "out.nbt"), prefix]
        started = time.perf_counter()
        before = os.times()
        done = subprocess.run(argv, capture_output=True)
        after = os.times()
        if done.returncode != 0:
            sys.exit("failed: %s\n%s" % (" ".join(argv), done.stderr.decode()))
        wall = time.perf_counter() - started
        cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
        return wall, cpu, os.path.getsize(os.path.join(work, "out.nbt"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", default="build/tests/segment_search_bench")
    parser.add_argument("--base", default="")
    parser.add_argument("--cores", default="2-8")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--instructions", action="store_true")
    parser.add_argument("--whole", default="")
    parser.add_argument("source")
    args = parser.parse_args()
    if not os.path.isfile(args.source):
        print("segsearch bench: %s not found, skipped" % args.source)
        return
    cores = coreList(args.cores)
    builds = [("this", args.bench)] + ([("base", args.base)] if args.base else [])
    print("Exact segmentation search on %s (best of %d; wall and processor seconds; cores %s)"
          % (args.source, args.runs, args.cores))
    print("%-5s %4s %5s %8s %8s %8s %9s %17s" % ("build", "-j", "MB", "wall s", "cpu s", "cuts s", "group s", "digest"))
    for threads, useCores in ((1, cores[:1]), (len(cores), cores)):
        best = {}
        for _ in range(args.runs):
            for name, bench in builds:  # alternately, so that both meet the same load
                for megabytes in SIZES:
                    run = searchOnce(bench, threads, useCores, args.source, megabytes)
                    key = (name, megabytes)
                    if key not in best or run[0] < best[key][0]:
                        best[key] = run
        for name, _ in builds:
            for megabytes in SIZES:
                wall, cpu, cuts, group, digest = best[(name, megabytes)]
                print("%-5s %4d %5d %8.2f %8.2f %8.2f %9.2f %17s" % (name, threads, megabytes, wall, cpu, cuts, group,
                                                                      digest))
            small = best[(name, SIZES[0])]
            large = best[(name, SIZES[1])]
            print("%-5s %4d ratio %d/%d MiB: wall %.2fx, cpu %.2fx" % (name, threads, SIZES[1], SIZES[0],
                                                                     large[0] / small[0], large[1] / small[1]))
        if len(builds) > 1:
            for megabytes in SIZES:
                if best[("this", megabytes)][4] != best[("base", megabytes)][4]:
                    print("DIGESTS DIFFER at %d MiB" % megabytes)
    if args.instructions:
        for name, bench in builds:
            count = instructions(bench, cores[0], args.source, SIZES[0])
            print("%-5s instructions, -j1 %d MiB (callgrind): %s" % (name, SIZES[0], count if count else "n/a"))
    if args.whole:
        for megabytes in SIZES:
            wall, cpu, length = wholeProgram(args.whole, cores[0], args.source, megabytes)
            print("e -t1 -j1 %d MiB: wall %.2f s, cpu %.2f s, archive %d bytes" % (megabytes, wall, cpu, length))


if __name__ == "__main__":
    main()
