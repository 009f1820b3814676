#!/usr/bin/env python3
"""The best single entry each corpus file can get from the choices an entry
records (its trick text with every parameter and per-group text, its model
order, its memory), found by coding a wide grid of them, coarse to fine, with
the program itself. For every file it prints the smallest archive, the
switches that give it, and its gap to -a and to the exhaustive -a(9); every
winner is restored and compared byte for byte. It is slow (about 25 minutes of
CPU over the corpus), so make bench runs it only with BENCH_ORACLE=1.

The search per file, each step on the best results so far:
  1. -a, -a(9) and the single tricks -t0..-t5 at order 12 (also the check that
     -a never comes out larger than the best of those);
  2. every whole-file trick text at order 12: the text trick's 32 flag sets
     (when the text trick takes the file), the sampled trick's two modes, the
     segmentation levels 0..9, and the texts -a and -a(9) chose;
  3. the best three texts at the coarse orders, the best one at every order of
     the grid, then bisection between the best order and its neighbours;
  4. at the best order: the flag sets and segmentation levels again, and for a
     segmentation close to the best, every group's trick text in turn (one
     group at a time, kept where it codes smaller);
  5. memory sizes from 48 MB up to the default at the best two choices.
Results are kept in a cache file (--cache), so a second run only codes what
is new.
"""

import argparse
import filecmp
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

COARSE_ORDERS = (2, 3, 4, 5, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128)
GRID_ORDERS = tuple(range(2, 17)) + (20, 24, 32, 48, 64, 96, 128)
HIGHEST_ORDER = 128
MEMORIES = (48, 96, 192, 384, 768, 1536, 3072)
DEFAULT_MEMORY = 3072
TEXT_FLAGS = range(32)
SEGMENTATION_LEVELS = range(10)
# Texts a group may take (the group trick is chosen group by group).
GROUP_TEXTS = ("0", "2", "2(15)", "2(29)", "3", "4", "4(1)", "5")
# A segmentation this close to the best gets its groups' texts searched.
GROUP_SEARCH_MARGIN = 0.01
GROUP_SEARCH_MOST = 16
# The goal: the corpus total 1% below what the former -a(0) kept,
# the best single trick of each file at order 12.
TARGET_SHARE = 0.99


class Coder:
    """Codes one file under one set of switches and keeps the archive size."""

    def __init__(self, binary, cache):
        self.binary = binary
        self.dictionary = os.path.join(os.path.dirname(binary), "EnWiki.fsd")
        self.cachePath = cache
        self.lock = threading.Lock()
        self.sizes = {}
        self.choices = {}
        self.cpu = 0.0
        self.codings = 0
        if cache and os.path.exists(cache):
            stored = json.load(open(cache))
            self.sizes = stored.get("sizes", {})
            self.choices = stored.get("choices", {})

    def save(self):
        if not self.cachePath:
            return
        with self.lock:
            text = json.dumps({"sizes": self.sizes, "choices": self.choices}, sort_keys=True)
        temporary = self.cachePath + ".new"
        open(temporary, "w").write(text)
        os.replace(temporary, self.cachePath)

    @staticmethod
    def key(source, switches):
        return os.path.basename(source) + " " + " ".join(switches)

    def run(self, work, source, switches, archive):
        if os.path.exists(self.dictionary) and not os.path.exists(os.path.join(work, "EnWiki.fsd")):
            os.symlink(self.dictionary, os.path.join(work, "EnWiki.fsd"))
        with tempfile.TemporaryFile() as output:
            proc = subprocess.Popen([self.binary, "e", "-j1"] + list(switches) + ["-f" + archive, source],
                                    cwd=work, stdout=output, stderr=subprocess.STDOUT)
            _, status, usage = os.wait4(proc.pid, 0)
            output.seek(0)
            shown = output.read().decode("latin-1")
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("oracle: %s %s failed:\n%s" % (" ".join(switches), source, shown))
        with self.lock:
            self.cpu += usage.ru_utime + usage.ru_stime
            self.codings += 1
        return shown

    def size(self, source, switches):
        key = self.key(source, switches)
        with self.lock:
            if key in self.sizes:
                return self.sizes[key]
        with tempfile.TemporaryDirectory(prefix="nimbolt-oracle-") as work:
            archive = os.path.join(work, "a.nbt")
            shown = self.run(work, source, switches, archive)
            size = os.path.getsize(archive)
        match = re.search(r"\((-t\S*) -o(\d+)\)", shown)
        with self.lock:
            self.sizes[key] = size
            if match:
                self.choices[key] = [match.group(1)[2:], int(match.group(2))]
        return size

    def choice(self, source, switches):
        self.size(source, switches)
        return self.choices.get(self.key(source, switches))

    def restores(self, source, switches):
        with tempfile.TemporaryDirectory(prefix="nimbolt-oracle-") as work:
            archive = os.path.join(work, "a.nbt")
            self.run(work, source, switches, archive)
            out = os.path.join(work, "out")
            os.mkdir(out)
            if os.path.exists(self.dictionary):
                os.symlink(self.dictionary, os.path.join(out, "EnWiki.fsd"))
            subprocess.run([self.binary, "d", "-j1", archive], cwd=out, stdout=subprocess.DEVNULL, check=True)
            return filecmp.cmp(os.path.join(out, os.path.basename(source)), source, shallow=False)


def switchesOf(text, order, memory=DEFAULT_MEMORY):
    switches = ["-t" + text, "-o%d" % order]
    if memory != DEFAULT_MEMORY:
        switches.append("-m%d" % memory)
    return switches


class FileSearch:
    """The coarse-to-fine search over one file."""

    def __init__(self, coder, source, pool):
        self.coder = coder
        self.source = source
        self.pool = pool
        self.tried = {}  # (text, order, memory) -> size

    def code(self, choices):
        """Codes every (text, order, memory) of `choices` on the pool; returns their sizes."""
        wanted = [c for c in dict.fromkeys(choices) if c not in self.tried]
        sizes = list(self.pool.map(lambda c: self.coder.size(self.source, switchesOf(*c)), wanted))
        for choice, size in zip(wanted, sizes):
            self.tried[choice] = size
        return [self.tried[c] for c in choices]

    def best(self, count=1, where=lambda choice: True):
        ranked = sorted((size, choice) for choice, size in self.tried.items() if where(choice))
        return [choice for _, choice in ranked[:count]]

    def bestTexts(self, count, order=None):
        seen = []
        for size, (text, o, memory) in sorted((s, c) for c, s in self.tried.items()):
            if (order is None or o == order) and memory == DEFAULT_MEMORY and text not in seen:
                seen.append(text)
            if len(seen) == count:
                break
        return seen

    def groupSearch(self, text, order):
        """One group at a time (1, 2, ...), every group text tried on it; a
        group is kept at the text that codes smallest. Ends at the first group
        number where no text changes the size (no such group)."""
        base = text
        baseSize = self.code([(base, order, DEFAULT_MEMORY)])[0]
        for group in range(1, GROUP_SEARCH_MOST + 1):
            trials = [base + ",(%d)(%s)" % (group, t) for t in GROUP_TEXTS]
            sizes = self.code([(t, order, DEFAULT_MEMORY) for t in trials])
            if all(size == baseSize for size in sizes):
                break
            lowest = min(sizes)
            if lowest < baseSize:
                base = trials[sizes.index(lowest)]
                baseSize = lowest
        return base

    def run(self):
        coder, source = self.coder, self.source
        row = {"name": os.path.basename(source), "bytes": os.path.getsize(source)}
        single = ["-t%d" % t for t in range(6)]
        quick = [["-a"], ["-a(9)"]] + [[s] for s in single]
        sizes = list(self.pool.map(lambda s: coder.size(source, s), quick))
        row["auto"], row["exhaustive"] = sizes[0], sizes[1]
        row["single"] = min(sizes[2:])
        row["autoChoice"] = coder.choice(source, ["-a"])
        row["exhaustiveChoice"] = coder.choice(source, ["-a(9)"])
        for t in range(6):
            self.tried[(str(t), 12, DEFAULT_MEMORY)] = sizes[2 + t]
        # Every whole-file text at order 12.
        texts = ["4(1)"] + ["1(%d)" % level for level in SEGMENTATION_LEVELS]
        textual = self.tried[("2", 12, DEFAULT_MEMORY)] < self.tried[("0", 12, DEFAULT_MEMORY)]
        if textual:
            texts += ["2(%d)" % flags for flags in TEXT_FLAGS]
        for chosen in (row["autoChoice"], row["exhaustiveChoice"]):
            if chosen:
                texts.append(chosen[0])
        self.code([(t, 12, DEFAULT_MEMORY) for t in texts])
        for chosen in (row["autoChoice"], row["exhaustiveChoice"]):
            if chosen:
                self.code([(chosen[0], chosen[1], DEFAULT_MEMORY)])

        # Orders: the best three texts coarsely, the best one on the grid,
        # then bisection around the best order.
        leaders = self.bestTexts(3)
        self.code([(t, o, DEFAULT_MEMORY) for t in leaders for o in COARSE_ORDERS])
        text = self.bestTexts(1)[0]
        self.code([(text, o, DEFAULT_MEMORY) for o in GRID_ORDERS])
        for _ in range(4):
            text, order, _m = self.best()[0]
            known = sorted(o for (t, o, m) in self.tried if t == text and m == DEFAULT_MEMORY)
            at = known.index(order)
            between = []
            if at > 0 and known[at - 1] + 1 < order:
                between.append((known[at - 1] + order) // 2)
            if at + 1 < len(known) and order + 1 < known[at + 1]:
                between.append((order + known[at + 1]) // 2)
            if not between:
                break
            self.code([(text, o, DEFAULT_MEMORY) for o in between])

        # At the best order: parameters and levels again, then the groups.
        text, order, _m = self.best()[0]
        again = ["4", "4(1)"] + ["1(%d)" % level for level in SEGMENTATION_LEVELS]
        if textual:
            again += ["2(%d)" % flags for flags in TEXT_FLAGS]
        self.code([(t, order, DEFAULT_MEMORY) for t in again])
        lowest = self.tried[self.best()[0]]
        segmented = [c for c in self.best(4, lambda c: c[0].startswith("1") and c[2] == DEFAULT_MEMORY)
                     if self.tried[c] <= lowest * (1 + GROUP_SEARCH_MARGIN)]
        seen = set()
        for text, order, _m in segmented[:2]:
            plain = text.split(",")[0]
            if plain in seen:
                continue
            seen.add(plain)
            found = self.groupSearch(plain, order)
            if found != plain and text != plain:
                self.groupSearch(text, order)

        # Memory at the best two choices.
        for text, order, _m in self.best(2, lambda c: c[2] == DEFAULT_MEMORY):
            self.code([(text, order, m) for m in MEMORIES])
            bestMemory = self.best(1, lambda c: c[0] == text and c[1] == order)[0][2]
            if bestMemory != DEFAULT_MEMORY:
                at = MEMORIES.index(bestMemory)
                finer = set()
                for other in (MEMORIES[at - 1] if at > 0 else None, MEMORIES[at + 1]):
                    if other is not None:
                        for k in (1, 2, 3):
                            finer.add(max(48, (bestMemory + (other - bestMemory) * k // 4) // 48 * 48))
                self.code([(text, order, m) for m in sorted(finer)])

        size = min(self.tried.values())
        choice = self.best()[0]
        row["best"] = size
        row["switches"] = switchesOf(*choice)
        # -a and -a(9) are choices the entry records as well.
        for label, switches in (("auto", ["-a"]), ("exhaustive", ["-a(9)"])):
            if row[label] < row["best"]:
                row["best"], row["switches"] = row[label], switches
        row["tried"] = len(self.tried)
        # The winner restores byte for byte; so do -a's and -a(9)'s archives.
        for switches in (row["switches"], ["-a"], ["-a(9)"]):
            if not coder.restores(source, switches):
                sys.exit("oracle: %s with %s did not restore" % (source, " ".join(switches)))
        return row


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nimbolt", required=True)
    parser.add_argument("--corpus", default=os.environ.get("BENCH_CORPUS", ""))
    parser.add_argument("--files", default=os.environ.get("BENCH_FILES", ""))
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("BENCH_ORACLE_JOBS", "3")),
                        help="codings at once (each with -j1)")
    parser.add_argument("--cache", default=os.environ.get("BENCH_ORACLE_CACHE", ""),
                        help="JSON file that keeps the sizes coded so far")
    args = parser.parse_args()
    binary = os.path.abspath(args.nimbolt)
    corpus = args.corpus or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "corpus")
    if not os.path.isdir(corpus):
        print("oracle: no corpus at %s; skipped" % corpus)
        return 0
    names = sorted(n for n in os.listdir(corpus)
                   if os.path.isfile(os.path.join(corpus, n)) and n not in ("README.md", "SHA256SUMS"))
    if args.files:
        names = [n for n in names if n in set(args.files.split(","))]
    coder = Coder(binary, args.cache)
    start = time.perf_counter()
    # Largest files first, so that the pool stays busy to the end; files are
    # searched one after another, the codings of each on the pool.
    names.sort(key=lambda n: -os.path.getsize(os.path.join(corpus, n)))
    rows = []
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        outer = ThreadPoolExecutor(max_workers=2)
        futures = [outer.submit(lambda n: FileSearch(coder, os.path.join(corpus, n), pool).run(), n) for n in names]
        for future in futures:
            rows.append(future.result())
            coder.save()
            print("oracle: %s done (%.0f s)" % (rows[-1]["name"], time.perf_counter() - start), file=sys.stderr)
        outer.shutdown()
    wall = time.perf_counter() - start
    rows.sort(key=lambda r: r["name"])

    print("\nOracle: the smallest single entry per file over the choices an entry records")
    print("(trick texts with parameters and group texts, orders %d..%d, memory %d..%d MB), against -a and -a(9)"
          % (GRID_ORDERS[0], HIGHEST_ORDER, MEMORIES[0], DEFAULT_MEMORY))
    print("%-24s %10s %10s %10s %10s %8s %8s  %s" % ("file", "best -tK", "-a", "-a(9)", "oracle", "-a gap",
                                                    "-a(9)gap", "oracle's switches"))
    totals = {"single": 0, "auto": 0, "exhaustive": 0, "best": 0}
    larger = []
    for row in rows:
        for key in totals:
            totals[key] += row[key]
        if row["auto"] > row["single"]:
            larger.append(row["name"])
        print("%-24s %10d %10d %10d %10d %8d %8d  %s" % (
            row["name"][:24], row["single"], row["auto"], row["exhaustive"], row["best"],
            row["auto"] - row["best"], row["exhaustive"] - row["best"], " ".join(row["switches"])))
    print("%-24s %10d %10d %10d %10d %8d %8d" % ("total", totals["single"], totals["auto"], totals["exhaustive"],
                                                 totals["best"], totals["auto"] - totals["best"],
                                                 totals["exhaustive"] - totals["best"]))
    target = int(totals["single"] * TARGET_SHARE)
    print("oracle total %d against %d, 1%% below the best single tricks at order 12 (the former -a(0)): "
          "%s by %d bytes" % (totals["best"], target, "reached" if totals["best"] <= target else "missed",
                              abs(totals["best"] - target)))
    print("oracle: %.4f x -a, %.4f x -a(9); every winner restored byte for byte" % (
        totals["best"] / totals["auto"], totals["best"] / totals["exhaustive"]))
    print("files larger under -a than with their best single trick at order 12: %s" % (", ".join(larger) or "none"))
    print("(%d codings, %.0f s CPU, %.0f s wall)" % (coder.codings, coder.cpu, wall))
    coder.save()
    return 0


if __name__ == "__main__":
    sys.exit(main())
