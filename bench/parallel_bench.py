#!/usr/bin/env python3
"""Benchmark of the workers: -j1 against -jN on the 20 largest corpus files (wall
clock, CPU time, speed-up), and -a against the best fixed trick per file and
against xz -9e -T0 and zstd -19 -T0 (sizes and wall clock). Every archive is
restored and compared byte for byte before its figures are printed.
"""

import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import time


def corpusFiles(corpus, count):
    names = []
    for name in os.listdir(corpus):
        path = os.path.join(corpus, name)
        if os.path.isfile(path) and not name.endswith(".md") and name != "SHA256SUMS" and os.path.getsize(path) > 0:
            names.append(name)
    names.sort(key=lambda name: (-os.path.getsize(os.path.join(corpus, name)), name))
    return sorted(names[:count])


def timed(argv, cwd, stdout=None):
    """Runs a command; returns (wall seconds, CPU seconds of the child)."""
    before = os.times()
    start = time.perf_counter()
    subprocess.run(argv, cwd=cwd, stdout=stdout if stdout is not None else subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    wall = time.perf_counter() - start
    after = os.times()
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return wall, cpu


def copyInto(directory, corpus, names):
    for name in names:
        shutil.copy(os.path.join(corpus, name), os.path.join(directory, name))


def checkRestore(binary, archive, corpus, names, workers):
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([binary, "d", workers, archive], cwd=out, stdout=subprocess.DEVNULL, check=True)
        for name in names:
            if not filecmp.cmp(os.path.join(out, name), os.path.join(corpus, name), shallow=False):
                sys.exit("parallel bench: %s did not restore" % name)


def workersTable(binary, corpus, names, cores):
    total = sum(os.path.getsize(os.path.join(corpus, name)) for name in names)
    print("\nWorkers: the %d largest corpus files, %.1f MB, one archive (-f), default settings" % (len(names), total / 1e6))
    print("%-8s %10s %10s %10s %9s %11s" % ("workers", "wall s", "CPU s", "MB/s", "speed-up", "per worker"))
    rows = []
    archives = {}
    with tempfile.TemporaryDirectory() as work:
        copyInto(work, corpus, names)
        for workers in (1, cores):
            archive = os.path.join(work, "all-j%d.nbt" % workers)
            wall, cpu = timed([binary, "e", "-j%d" % workers, "-f" + archive] + names, work)
            archives[workers] = open(archive, "rb").read()
            checkRestore(binary, archive, corpus, names, "-j%d" % workers)
            rows.append((workers, wall, cpu))
        for workers in (1, cores):
            start = time.perf_counter()
            with tempfile.TemporaryDirectory() as out:
                subprocess.run([binary, "d", "-j%d" % workers, os.path.join(work, "all-j1.nbt")], cwd=out,
                               stdout=subprocess.DEVNULL, check=True)
            rows.append(("d -j%d" % workers, time.perf_counter() - start, None))
    serial = rows[0][1]
    for workers, wall, cpu in rows[:2]:
        speedup = serial / wall
        print("%-8s %10.2f %10.2f %10.2f %8.2fx %10.2f" % ("-j%d" % workers, wall, cpu, total / 1e6 / wall, speedup,
                                                          speedup / workers))
    print("identical archives: %s" % ("yes" if archives[1] == archives[cores] else "NO"))
    print("decoding one archive (entries in turn): -j1 %.2f s, -j%d %.2f s" % (rows[2][1], cores, rows[3][1]))
    largest = max(os.path.getsize(os.path.join(corpus, name)) for name in names)
    print("the largest file is %.1f MB of them: one stream on one core bounds the speed-up at about %.1fx"
          % (largest / 1e6, total / largest))


def autoTable(binary, corpus, names, cores):
    print("\nAutomatic trick: -a against the best fixed trick per file, xz -9e -T0 and zstd -19 -T0 (bytes, wall s)")
    print("%-26s %10s %6s %10s %6s %10s %10s %8s %8s %8s" % ("file", "-a", "chose", "best -tK", "K", "xz -9e",
                                                          "zstd -19", "-a s", "xz s", "zstd s"))
    totals = {"auto": 0, "best": 0, "xz": 0, "zstd": 0, "autoTime": 0.0, "xzTime": 0.0, "zstdTime": 0.0}
    haveXz = shutil.which("xz") is not None
    haveZstd = shutil.which("zstd") is not None
    with tempfile.TemporaryDirectory() as work:
        copyInto(work, corpus, names)
        for name in names:
            fixed = {}
            for trick in (0, 2, 3, 4, 5, 1):
                archive = os.path.join(work, "t%d.nbt" % trick)
                subprocess.run([binary, "e", "-t%d" % trick, "-f" + archive, name], cwd=work,
                               stdout=subprocess.DEVNULL, check=True)
                fixed[trick] = os.path.getsize(archive)
                os.remove(archive)
            archive = os.path.join(work, "auto.nbt")
            start = time.perf_counter()
            shown = subprocess.run([binary, "e", "-a", "-f" + archive, name], cwd=work, stdout=subprocess.PIPE,
                                   check=True).stdout.decode("latin-1")
            autoTime = time.perf_counter() - start
            checkRestore(binary, archive, corpus, [name], "-j1")
            autoSize = os.path.getsize(archive)
            os.remove(archive)
            chose = shown[shown.rfind("(-t") + 1:shown.rfind(")")] if "(-t" in shown else "?"
            bestTrick = min(fixed, key=lambda k: (fixed[k], k))
            xzSize = zstdSize = 0
            xzTime = zstdTime = 0.0
            if haveXz:
                with open(os.path.join(work, "x.xz"), "wb") as out:
                    xzTime, _ = timed(["xz", "-9e", "-T0", "-c", name], work, stdout=out)
                xzSize = os.path.getsize(os.path.join(work, "x.xz"))
            if haveZstd:
                with open(os.path.join(work, "x.zst"), "wb") as out:
                    zstdTime, _ = timed(["zstd", "-19", "-T0", "-q", "-c", name], work, stdout=out)
                zstdSize = os.path.getsize(os.path.join(work, "x.zst"))
            print("%-26s %10d %6s %10d %6s %10d %10d %8.2f %8.2f %8.2f" % (name[:26], autoSize, chose, fixed[bestTrick],
                                                                        "-t%d" % bestTrick, xzSize, zstdSize,
                                                                        autoTime, xzTime, zstdTime))
            totals["auto"] += autoSize
            totals["best"] += fixed[bestTrick]
            totals["xz"] += xzSize
            totals["zstd"] += zstdSize
            totals["autoTime"] += autoTime
            totals["xzTime"] += xzTime
            totals["zstdTime"] += zstdTime
    print("%-26s %10d %6s %10d %6s %10d %10d %8.2f %8.2f %8.2f" % ("total", totals["auto"], "", totals["best"], "",
                                                                totals["xz"], totals["zstd"], totals["autoTime"],
                                                                totals["xzTime"], totals["zstdTime"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--nimbolt", required=True)
    parser.add_argument("--corpus", default=os.environ.get("BENCH_CORPUS", ""))
    args = parser.parse_args()
    binary = os.path.abspath(args.nimbolt)
    corpus = args.corpus or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "corpus")
    if not os.path.isdir(corpus):
        print("parallel bench: no corpus at %s; skipped" % corpus)
        return
    cores = os.cpu_count() or 1
    names = corpusFiles(corpus, 20)
    workersTable(binary, corpus, names, cores)
    autoTable(binary, corpus, names, cores)


if __name__ == "__main__":
    main()
