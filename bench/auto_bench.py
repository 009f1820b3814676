#!/usr/bin/env python3
"""Benchmark of the automatic choice (-a) over the corpus: for every file the
sizes of -t0, of the best single trick at the default order, of -a and of the
exhaustive -a(9) (and of another build's -a, with --base), the choice each
made, and CPU times, beside the former every-trick mode -a(0). It reports how
often -a picks the exhaustive winner and the bytes lost when it does not,
which levers (order, segmentation with group tricks, trick parameters) the
choices use and what they gain over the best single trick, what each lever
gains and costs on its own (the choice coded again with that lever undone),
-a's CPU time against that of -t0 and the peak resident memory of both.
Every archive of -a and -a(9) is restored and compared byte for byte.
With --large FILE (BENCH_AUTO_LARGE) it also codes that one file with -t0
and -a on four workers and gives their CPU time and peak resident memory.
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
from concurrent.futures import ThreadPoolExecutor

TRICKS = (0, 1, 2, 3, 4, 5)


def corpusFiles(corpus, wanted):
    names = sorted(n for n in os.listdir(corpus)
                   if os.path.isfile(os.path.join(corpus, n)) and n not in ("README.md", "SHA256SUMS"))
    if wanted:
        names = [n for n in names if n in wanted]
    return names


def encode(binary, source, switches, workers, memory=None):
    """Compresses one file; returns (archive bytes, CPU seconds, console output);
    `memory` (a list), when given, receives the peak resident memory in bytes."""
    with tempfile.TemporaryDirectory(prefix="nimbolt-auto-") as work:
        dictionary = os.path.join(os.path.dirname(os.path.abspath(binary)), "EnWiki.fsd")
        if os.path.exists(dictionary):
            shutil.copyfile(dictionary, os.path.join(work, "EnWiki.fsd"))
        archive = os.path.join(work, "a.nbt")
        # The CPU time of this child alone (files are measured on several
        # threads at once, so the process's children totals would mix them).
        with tempfile.TemporaryFile() as output:
            proc = subprocess.Popen([binary, "e", "-j%d" % workers] + switches + ["-f" + archive, source], cwd=work,
                                    stdout=output, stderr=subprocess.STDOUT)
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            if proc.returncode != 0:
                sys.exit("auto bench: %s %s failed" % (" ".join(switches), source))
            output.seek(0)
            shown = output.read().decode("latin-1")
        cpu = usage.ru_utime + usage.ru_stime
        if memory is not None:
            memory.append(usage.ru_maxrss * 1024)
        data = open(archive, "rb").read()
        return data, cpu, shown


def restores(binary, archiveBytes, source):
    with tempfile.TemporaryDirectory(prefix="nimbolt-auto-") as work:
        archive = os.path.join(work, "a.nbt")
        open(archive, "wb").write(archiveBytes)
        out = os.path.join(work, "out")
        os.mkdir(out)
        dictionary = os.path.join(os.path.dirname(os.path.abspath(binary)), "EnWiki.fsd")
        if os.path.exists(dictionary):
            shutil.copyfile(dictionary, os.path.join(out, "EnWiki.fsd"))
        subprocess.run([binary, "d", "-j1", archive], cwd=out, stdout=subprocess.DEVNULL, check=True)
        return filecmp.cmp(os.path.join(out, os.path.basename(source)), source, shallow=False)


def choiceOf(output):
    """The switches -a named on its line: (trick text, order) or None."""
    match = re.search(r"\((-t\S*) -o(\d+)\)", output)
    return (match.group(1), int(match.group(2))) if match else None


def levers(choice):
    """Which levers a choice uses besides the plain trick at order 12."""
    if choice is None:
        return []
    text, order = choice
    used = []
    if order != 12:
        used.append("order")
    if text.startswith("-t1"):
        used.append("groups" if "," in text else "segmentation")
    elif "(" in text:
        used.append("parameters")
    return used


def undone(choice, bestText):
    """The choice with each of its levers undone in turn: {lever: (trick text, order)}."""
    text, order = choice
    variants = {}
    if order != 12:
        variants["order"] = (text, 12)
    if text.startswith("-t1"):
        if "," in text:
            variants["groups"] = (text.split(",")[0], order)
        variants["segmentation"] = (bestText, order)
    elif "(" in text:
        variants["parameters"] = (text.split("(")[0], order)
    return variants


def measureFile(binary, base, source):
    row = {"name": os.path.basename(source), "bytes": os.path.getsize(source)}
    for trick in TRICKS:
        memory = []
        data, cpu, _ = encode(binary, source, ["-t%d" % trick], 1, memory)
        row["t%d" % trick] = len(data)
        if trick == 0:
            row["t0cpu"] = cpu
            row["t0rss"] = memory[0]
    for label, switches in (("auto", ["-a"]), ("exhaustive", ["-a(9)"])):
        memory = []
        data, cpu, output = encode(binary, source, switches, 1, memory)
        if not restores(binary, data, source):
            sys.exit("auto bench: %s with %s did not restore" % (source, " ".join(switches)))
        row[label] = len(data)
        row[label + "cpu"] = cpu
        row[label + "rss"] = memory[0]
        row[label + "choice"] = choiceOf(output)
    data, cpu, _ = encode(binary, source, ["-a(0)"], 1)
    row["former"] = len(data)
    row["formercpu"] = cpu
    # Each lever of the choice on its own: the chosen switches coded, then
    # coded again with that lever undone.
    row["levers"] = {}
    choice = row["autochoice"]
    if choice is not None:
        bestText = "-t%d" % min(TRICKS, key=lambda t: (row["t%d" % t], t))
        data, chosenCpu, _ = encode(binary, source, [choice[0], "-o%d" % choice[1]], 1)
        for lever, (text, order) in undone(choice, bestText).items():
            other, otherCpu, _ = encode(binary, source, [text, "-o%d" % order], 1)
            row["levers"][lever] = (len(other) - len(data), chosenCpu - otherCpu)
    if base:
        data, cpu, _ = encode(base, source, ["-a"], 1)
        row["base"] = len(data)
        row["basecpu"] = cpu
    return row


def show(choice):
    return "%s -o%d" % choice if choice else "?"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--nimbolt", required=True)
    parser.add_argument("--base", default=os.environ.get("BENCH_AUTO_BASE", ""),
                        help="another build whose -a is shown beside (for instance main before a change)")
    parser.add_argument("--corpus", default=os.environ.get("BENCH_CORPUS", ""))
    parser.add_argument("--files", default=os.environ.get("BENCH_FILES", ""))
    parser.add_argument("--large", default=os.environ.get("BENCH_AUTO_LARGE", ""),
                        help="one large file coded with -t0 and -a on four workers for CPU time and peak memory")
    parser.add_argument("--parallel", type=int, default=int(os.environ.get("BENCH_AUTO_PARALLEL", "4")),
                        help="files measured at once (each -a with -j1, so that CPU times are its own)")
    args = parser.parse_args()
    binary = os.path.abspath(args.nimbolt)
    base = os.path.abspath(args.base) if args.base else ""
    corpus = args.corpus or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "corpus")
    if not os.path.isdir(corpus):
        print("auto bench: no corpus at %s; skipped" % corpus)
        return 0
    names = corpusFiles(corpus, set(args.files.split(",")) if args.files else None)
    start = time.perf_counter()
    with ThreadPoolExecutor(max_workers=max(1, args.parallel)) as pool:
        rows = list(pool.map(lambda n: measureFile(binary, base, os.path.join(corpus, n)), names))
    wall = time.perf_counter() - start

    print("\nAutomatic choice: -a (estimates from coded samples) against -a(9) (every candidate weighed whole),")
    print("the best single trick at order 12 and -t0 (bytes; CPU seconds of -a and -t0, each with -j1)")
    head = "%-26s %10s %10s %10s %10s %10s" % ("file", "-t0", "best -tK", "-a(0)", "-a", "-a(9)")
    if base:
        head += " %10s" % "base -a"
    head += " %7s %7s  %-28s %s" % ("-a s", "-t0 s", "-a chose", "-a(9) chose")
    print(head)
    totals = {}
    same = 0
    lost = 0
    larger = []
    leverGain = {}
    for row in rows:
        best = min(row["t%d" % t] for t in TRICKS)
        row["best"] = best
        for key in ("t0", "best", "former", "auto", "exhaustive", "base", "autocpu", "t0cpu", "exhaustivecpu",
                    "basecpu", "formercpu"):
            if key in row:
                totals[key] = totals.get(key, 0) + row[key]
        if row["auto"] <= row["exhaustive"] or row["autochoice"] == row["exhaustivechoice"]:
            same += 1
        else:
            lost += row["auto"] - row["exhaustive"]
        if row["auto"] > best:
            larger.append(row["name"])
        used = levers(row["autochoice"])
        key = "+".join(used) if used else "trick alone"
        leverGain.setdefault(key, [0, 0])
        leverGain[key][0] += 1
        leverGain[key][1] += best - row["auto"]
        line = "%-26s %10d %10d %10d %10d %10d" % (row["name"][:26], row["t0"], best, row["former"], row["auto"],
                                                 row["exhaustive"])
        if base:
            line += " %10d" % row["base"]
        line += " %7.2f %7.2f  %-28s %s" % (row["autocpu"], row["t0cpu"], show(row["autochoice"])[:28],
                                            show(row["exhaustivechoice"]))
        print(line)
    line = "%-26s %10d %10d %10d %10d %10d" % ("total", totals["t0"], totals["best"], totals["former"], totals["auto"],
                                             totals["exhaustive"])
    if base:
        line += " %10d" % totals["base"]
    line += " %7.2f %7.2f" % (totals["autocpu"], totals["t0cpu"])
    print(line)
    print("-a picks the exhaustive winner (or does as well) on %d of %d files; bytes lost on the others: %d "
          "(%.3f%% of the exhaustive total)" % (same, len(rows), lost, 100.0 * lost / max(1, totals["exhaustive"])))
    print("-a total: %.4f x the former -a(0), %.4f x the best single trick at order 12, %.4f x -a(9)%s" % (
        totals["auto"] / totals["former"], totals["auto"] / totals["best"], totals["auto"] / totals["exhaustive"],
        ", %.4f x the base build's -a" % (totals["auto"] / totals["base"]) if base else ""))
    print("-a CPU time: %.2f s, %.2f x that of -t0 (%.2f s); -a(9): %.2f s; -a(0): %.2f s" % (
        totals["autocpu"], totals["autocpu"] / max(1e-9, totals["t0cpu"]), totals["t0cpu"], totals["exhaustivecpu"],
        totals["formercpu"]))
    print("peak resident memory of one file (-j1): -a %.1f MB, -t0 %.1f MB, -a(9) %.1f MB" % (
        max(r["autorss"] for r in rows) / 1e6, max(r["t0rss"] for r in rows) / 1e6,
        max(r["exhaustiverss"] for r in rows) / 1e6))
    print("files larger under -a than with their best single trick at order 12: %s" % (", ".join(larger) or "none"))
    print("levers -a used (files, bytes gained over the best single trick at order 12):")
    for key in sorted(leverGain):
        print("  %-28s %3d files %9d bytes" % (key, leverGain[key][0], leverGain[key][1]))
    print("each lever on its own (the chosen switches against the same with the lever undone:")
    print("bytes it saves, and the CPU seconds its coding costs beyond the undone one's):")
    perLever = {}
    for row in rows:
        for lever, (saved, cost) in row["levers"].items():
            entry = perLever.setdefault(lever, [0, 0, 0.0])
            entry[0] += 1
            entry[1] += saved
            entry[2] += cost
    for lever in sorted(perLever):
        files, saved, cost = perLever[lever]
        print("  %-14s %3d files %9d bytes (%.3f%% of -a's total) %+7.2f s" % (
            lever, files, saved, 100.0 * saved / max(1, totals["auto"]), cost))
    print("(measured in %.0f s wall)" % wall)
    if args.large and os.path.isfile(args.large):
        large = os.path.abspath(args.large)
        length = os.path.getsize(large)
        measured = {}
        for label, switches in (("-t0", ["-t0"]), ("-a", ["-a"])):
            memory = []
            data, cpu, _ = encode(binary, large, switches, 4, memory)
            measured[label] = (len(data), cpu, memory[0])
            del data
        print("\n%s (%d bytes), four workers:" % (os.path.basename(large), length))
        for label, (size, cpu, peak) in measured.items():
            print("  %-4s %12d bytes %8.1f s CPU %8.0f MB peak resident" % (label, size, cpu, peak / 1e6))
        goal = 1.5 * measured["-t0"][2] + length
        print("  -a: %.2f x the CPU time of -t0; peak memory %.0f MB against 1.5 x that of -t0 plus the input, "
              "%.0f MB" % (measured["-a"][1] / max(1e-9, measured["-t0"][1]), measured["-a"][2] / 1e6, goal / 1e6))
    return 0


if __name__ == "__main__":
    sys.exit(main())
