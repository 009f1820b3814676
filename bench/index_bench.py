#!/usr/bin/env python3
"""Benchmark of reading an archive through its index records: l of a
100-entry archive against d of it, d of the last entry alone (d A -- NAME),
and d and t of a 20-entry archive (entries of similar size) with -j1 against
-jN, with the files compared and the console lines of -j1 and -jN compared
(the summary's time left out). Best of several runs each.

    bench/index_bench.py --nimbolt build/nimbolt [--corpus ../shared/corpus] [--workers 8] [--runs 3]
"""

import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def timed(argv, cwd):
    started = time.perf_counter()
    done = subprocess.run(argv, cwd=cwd, capture_output=True)
    seconds = time.perf_counter() - started
    if done.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(argv), done.stdout.decode() + done.stderr.decode()))
    return seconds, re.sub(rb" in [0-9.]+ s\n", b" in ? s\n", done.stdout)


def best(runs, argv, cwd, fresh=None):
    times = []
    output = b""
    for _ in range(runs):
        if fresh:
            fresh()
        seconds, output = timed(argv, cwd)
        times.append(seconds)
    return min(times), output


def pieces(source, count, size, folder):
    """`count` files of `size` bytes cut one after another from `source` (repeated as needed)."""
    with open(source, "rb") as f:
        data = f.read()
    while len(data) < count * size:
        data += data
    names = []
    for i in range(count):
        name = "part%03d.txt" % i
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data[i * size:(i + 1) * size])
        names.append(name)
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nimbolt", required=True)
    parser.add_argument("--corpus", default=os.path.join(os.path.dirname(__file__), "..", "..", "shared", "corpus"))
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    binary = os.path.abspath(args.nimbolt)
    source = os.path.join(args.corpus, "gcide-8M.txt")
    if not os.path.exists(source):
        sys.exit("no %s" % source)
    work = tempfile.mkdtemp(prefix="nimbolt-index-bench-")
    try:
        out = os.path.join(work, "out")

        def empty_out():
            shutil.rmtree(out, ignore_errors=True)
            os.mkdir(out)

        # 100 entries of 80 KB: l against d.
        hundred = os.path.join(work, "hundred")
        os.mkdir(hundred)
        names = pieces(source, 100, 80000, hundred)
        subprocess.run([binary, "e", "-m96", "-fA.nbt"] + names, cwd=hundred, check=True, capture_output=True)
        archive = os.path.join(hundred, "A.nbt")
        listing, _ = best(args.runs, [binary, "l", archive], work)
        restoring, _ = best(args.runs, [binary, "d", "-j1", "-Cout", archive], work, empty_out)
        last, _ = best(args.runs, [binary, "d", "-j1", "-Cout", archive, "--", names[-1]], work, empty_out)
        print("100 entries of 80 KB (%s bytes archived):" % format(os.path.getsize(archive), ","))
        print("  l                 %8.3f s" % listing)
        print("  d -j1             %8.3f s   (l takes %.2f%% of it)" % (restoring, 100 * listing / restoring))
        print("  d -j1 -- LAST     %8.3f s" % last)

        # 20 entries of 400 KB: -j1 against -jN, d and t.
        twenty = os.path.join(work, "twenty")
        os.mkdir(twenty)
        names = pieces(source, 20, 400000, twenty)
        subprocess.run([binary, "e", "-m96", "-fB.nbt"] + names, cwd=twenty, check=True, capture_output=True)
        archive = os.path.join(twenty, "B.nbt")
        print("20 entries of 400 KB:")
        for command in ("d", "t"):
            extra = ["-Cout"] if command == "d" else []
            serial, serialLines = best(args.runs, [binary, command, "-j1"] + extra + [archive], work, empty_out)
            if command == "d":
                for name in names:
                    if not filecmp.cmp(os.path.join(twenty, name), os.path.join(out, name), shallow=False):
                        sys.exit("%s restored wrong" % name)
            parallel, parallelLines = best(args.runs, [binary, command, "-j%d" % args.workers] + extra + [archive],
                                           work, empty_out)
            if command == "d":
                for name in names:
                    if not filecmp.cmp(os.path.join(twenty, name), os.path.join(out, name), shallow=False):
                        sys.exit("%s restored wrong with -j%d" % (name, args.workers))
            print("  %s -j1  %8.3f s   -j%d %8.3f s   %.2f x   console lines %s" %
                  (command, serial, args.workers, parallel, serial / parallel,
                   "identical" if serialLines == parallelLines else "DIFFER"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
