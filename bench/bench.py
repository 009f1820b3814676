#!/usr/bin/env python3
"""Benchmark helper: compresses every corpus file with NIMBOLT and with the usual
competitors, checks every restore byte for byte, and prints one table of sizes,
bits per byte and speeds (whole processes, wall clock, median of repeated short runs).

Columns are Codec records in codecList(); a codec may apply to some file kinds only
(the -t2 and -t4 columns). The large-input table builds one file of at least 100 MiB
from the corpus (BENCH_LARGE=1 or --large).
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import speed_compare

X86_KINDS = {"x86-32", "x86-16"}
MEGA = 1e6  # MB/s is 10^6 bytes of original data per second
LARGE_SIZE = 100 << 20


class Codec:
    """One column group: how to compress a file into an archive and restore it.

    compress(workdir, name) -> argv list, stdout target name or None, archive name
    decompress(workdir, outdir, name, archive) -> argv list, cwd, stdout target or None, restored path
    """

    def __init__(self, label, compress, decompress, kinds=None, setup=None):
        self.label = label
        self.compress = compress
        self.decompress = decompress
        self.kinds = kinds  # None: every file; otherwise the corpus kinds it applies to
        self.setup = setup  # called with a directory before a command runs in it

    def applies(self, kind):
        return self.kinds is None or kind in self.kinds


def pipeCodec(label, tool, compressArgs, decompressArgs, suffix, kinds=None):
    """A codec used as `tool args -c file > file.suffix` and `tool dargs -c archive > out`."""

    def compress(workdir, name):
        return [tool] + compressArgs + ["-c", name], name + suffix, name + suffix

    def decompress(workdir, outdir, name, archive):
        restored = os.path.join(outdir, name)
        return [tool] + decompressArgs + ["-c", os.path.join(workdir, archive)], outdir, restored, restored

    return Codec(label, compress, decompress, kinds)


def nimboltCodec(label, binary, options, kinds=None):
    """NIMBOLT: `nimbolt e [options] -farchive file` writes the archive; `nimbolt d archive`
    restores the file into the current directory."""
    dictionary = os.path.join(os.path.dirname(os.path.abspath(binary)), "EnWiki.fsd")

    def setup(directory):
        # Word coding reads the dictionary from the current directory.
        target = os.path.join(directory, "EnWiki.fsd")
        if os.path.exists(dictionary) and not os.path.exists(target):
            shutil.copyfile(dictionary, target)

    def compress(workdir, name):
        # An explicit archive name (-f): an existing archive would be appended to, so
        # every run starts without one.
        archive = "bench-archive.nbt"
        if os.path.exists(os.path.join(workdir, archive)):
            os.remove(os.path.join(workdir, archive))
        return [binary, "e"] + options + ["-f" + archive, name], None, archive

    def decompress(workdir, outdir, name, archive):
        restored = os.path.join(outdir, name)
        return [binary, "d", os.path.join(workdir, archive)], outdir, None, restored

    return Codec(label, compress, decompress, kinds, setup)


def flacCodec():
    """flac --best on the WAV files, keeping the WAV chunks so that the restore is exact."""

    def compress(workdir, name):
        archive = name + ".flac"
        return ["flac", "--best", "--keep-foreign-metadata", "-s", "-f", "-o", archive, name], None, archive

    def decompress(workdir, outdir, name, archive):
        restored = os.path.join(outdir, name)
        return (["flac", "-d", "--keep-foreign-metadata", "-s", "-f", "-o", restored,
                 os.path.join(workdir, archive)], outdir, None, restored)

    return Codec("flac --best", compress, decompress, kinds={"audio"})


def codecList(binary, tricks):
    codecs = []
    if binary:
        codecs.append(nimboltCodec("nimbolt", binary, []))
        # Hooks for trick columns: -t2 (text trick) on text, -t3 (x86 code) on the
        # binaries, -t4 (sampled data) on audio and images.
        if "2" in tricks:
            codecs.append(nimboltCodec("nimbolt -t2", binary, ["-t2"], kinds={"text"}))
        if "3" in tricks:
            codecs.append(nimboltCodec("nimbolt -t3", binary, ["-t3"], kinds=X86_KINDS))
        if "4" in tricks:
            codecs.append(nimboltCodec("nimbolt -t4", binary, ["-t4"], kinds={"audio", "image"}))
        if "1" in tricks:
            # Segmentation: every file (single-kind files stay one group); the
            # mixed input (BENCH_MIXED=1) is where it counts.
            codecs.append(nimboltCodec("nimbolt -t1", binary, ["-t1"]))
    codecs.append(pipeCodec("xz -9e", "xz", ["-9e", "-T1", "-k"], ["-d", "-T1"], ".xz"))
    if "3" in tricks:
        # xz with its own x86 branch filter, the competitor of -t3 on machine code.
        codecs.append(pipeCodec("xz --x86 -9e", "xz", ["--x86", "--lzma2=preset=9e", "-T1", "-k"], ["-d", "-T1"],
                                ".xz", kinds=X86_KINDS))
    codecs.append(pipeCodec("bzip2 -9", "bzip2", ["-9", "-k"], ["-d"], ".bz2"))
    codecs.append(pipeCodec("zstd -19", "zstd", ["-19", "--long=27", "-T1", "-q"], ["-d", "--long=27", "-q"], ".zst"))
    if shutil.which("brotli"):
        codecs.append(pipeCodec("brotli -q11", "brotli", ["-q", "11", "--large_window=24"],
                                ["-d", "--large_window=24"], ".br"))
    else:
        print("note: brotli not installed (apt-get install brotli); its column is skipped")
    if shutil.which("flac"):
        codecs.append(flacCodec())
    else:
        print("note: flac not installed (apt-get install flac); its column is skipped")
    return codecs


def runTimed(argv, cwd, stdoutName, timeout):
    """Runs one whole process; returns (seconds, ok, message)."""
    out = open(os.path.join(cwd, stdoutName), "wb") if stdoutName else subprocess.PIPE
    try:
        start = time.perf_counter()
        proc = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.PIPE, timeout=timeout)
        elapsed = time.perf_counter() - start
    except subprocess.TimeoutExpired:
        return timeout, False, "timeout"
    except OSError as error:
        return 0.0, False, str(error)
    finally:
        if stdoutName:
            out.close()
    if proc.returncode != 0:
        text = (proc.stdout if isinstance(proc.stdout, bytes) else b"") + (proc.stderr or b"")
        lines = text.decode("latin-1").strip().splitlines()
        return elapsed, False, "exit %d %s" % (proc.returncode, lines[-1] if lines else "")
    return elapsed, True, ""


class Result:
    def __init__(self, size=None, ctime=None, dtime=None, failure=None):
        self.size, self.ctime, self.dtime, self.failure = size, ctime, dtime, failure


def measure(codec, source, scratch, options):
    """Compresses a copy of `source` with `codec` (repeated when short), restores it,
    compares; returns a Result."""
    name = os.path.basename(source)
    workdir = tempfile.mkdtemp(dir=scratch)
    try:
        shutil.copyfile(source, os.path.join(workdir, name))
        if codec.setup:
            codec.setup(workdir)
        ctimes, dtimes = [], []
        archive = None
        for phase in ("compress", "decompress"):
            times = ctimes if phase == "compress" else dtimes
            while True:
                if phase == "compress":
                    argv, stdoutName, archive = codec.compress(workdir, name)
                    cwd = workdir
                else:
                    outdir = os.path.join(workdir, "out")
                    shutil.rmtree(outdir, ignore_errors=True)
                    os.mkdir(outdir)
                    if codec.setup:
                        codec.setup(outdir)
                    argv, cwd, stdoutPath, restored = codec.decompress(workdir, outdir, name, archive)
                    stdoutName = os.path.basename(stdoutPath) if stdoutPath else None
                elapsed, ok, message = runTimed(argv, cwd, stdoutName, options.timeout)
                if not ok:
                    return Result(failure="%s: %s" % (phase, message))
                times.append(elapsed)
                short = statistics.median(times) < options.short
                if len(times) >= (options.repeat if short else 1):
                    break
        if not os.path.exists(os.path.join(workdir, archive)):
            return Result(failure="no archive")
        if subprocess.run(["cmp", "-s", source, restored]).returncode != 0:
            return Result(failure="restored bytes differ")
        size = os.path.getsize(os.path.join(workdir, archive))
        return Result(size, statistics.median(ctimes), statistics.median(dtimes))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def progress(text):
    """A transient status line, only on a terminal."""
    if sys.stderr.isatty():
        print("\r%-70s\r%s" % ("", text[:70]), end="", flush=True, file=sys.stderr)


def corpusKinds(corpus):
    """File kinds (text, binary, edge, x86-32, x86-16, audio, image) from the corpus README."""
    kinds = {}
    try:
        with open(os.path.join(corpus, "README.md"), encoding="utf-8") as readme:
            for line in readme:
                match = re.match(r"\|\s*`([^`]+)`\s*\|\s*[\d,]+\s*\|\s*([\w-]+)\s*\|", line)
                if match:
                    kinds[match.group(1)] = match.group(2)
    except OSError:
        pass
    return kinds


def speed(size, seconds):
    if seconds is None or seconds <= 0 or size == 0:
        return "-"
    value = size / MEGA / seconds
    return "%.2f" % value if value < 10 else "%.1f" % value if value < 100 else "%.0f" % value


def cells(result, original):
    """size, bpb, compress MB/s, decompress MB/s of one result."""
    if result is None:
        return ["-", "-", "-", "-"]
    if result.failure:
        return ["FAIL", "", "", ""]
    original = getattr(result, "subsetOriginal", None) or original  # a column for some kinds only
    bpb = "%.3f" % (8.0 * result.size / original) if original else "-"
    return [str(result.size), bpb, speed(original, result.ctime), speed(original, result.dtime)]


def printTable(title, rows, codecs, results, totals):
    """rows: list of (name, original size); results[(name, codec label)] = Result or None."""
    widths = [max([len("file")] + [len(r[0]) for r in rows] + [len("total")]), 10]
    group = [10, 6, 7, 7]
    print()
    print(title)
    head1 = "%-*s %*s" % (widths[0], "", widths[1], "")
    head2 = "%-*s %*s" % (widths[0], "file", widths[1], "bytes")
    for codec in codecs:
        span = sum(group) + len(group) - 1
        head1 += " | " + codec.label.center(span)
        head2 += " | " + " ".join("%*s" % (w, h) for w, h in zip(group, ["size", "bpb", "c MB/s", "d MB/s"]))
    print(head1)
    print(head2)
    print("-" * len(head2))
    for name, original in rows + totals:
        line = "%-*s %*d" % (widths[0], name, widths[1], original)
        for codec in codecs:
            values = cells(results.get((name, codec.label)), original)
            line += " | " + " ".join("%*s" % (w, v) for w, v in zip(group, values))
        print(line)


def runCorpus(options, codecs, corpus, scratch):
    kinds = corpusKinds(corpus)
    names = sorted(n for n in os.listdir(corpus)
                   if os.path.isfile(os.path.join(corpus, n)) and n not in ("README.md", "SHA256SUMS"))
    if options.files:
        wanted = set(options.files.split(","))
        names = [n for n in names if n in wanted]
    results, rows, failures = {}, [], []
    for name in names:
        source = os.path.join(corpus, name)
        original = os.path.getsize(source)
        rows.append((name, original))
        for codec in codecs:
            if not codec.applies(kinds.get(name, "")):
                results[(name, codec.label)] = None
                continue
            progress("%s with %s" % (name, codec.label))
            result = measure(codec, source, scratch, options)
            results[(name, codec.label)] = result
            if result.failure:
                failures.append("%s with %s: %s" % (name, codec.label, result.failure))
    progress("")

    # Totals over the files that every codec applying to all files handled.
    everywhere = [c for c in codecs if c.kinds is None]
    counted = [(n, o) for n, o in rows
               if all(not results[(n, c.label)].failure for c in everywhere)]
    totalOriginal = sum(o for _, o in counted)
    for codec in codecs:
        mine = [results[(n, codec.label)] for n, _ in counted if results[(n, codec.label)] is not None]
        if not mine or any(r.failure for r in mine):
            continue
        results[("total", codec.label)] = Result(sum(r.size for r in mine), sum(r.ctime for r in mine),
                                                 sum(r.dtime for r in mine))
        if codec.kinds is not None:
            # A column for some kinds only: its total covers those files, so it is not
            # comparable to the others' totals; report it against its own originals.
            subset = sum(o for n, o in counted if results[(n, codec.label)] is not None)
            results[("total", codec.label)].subsetOriginal = subset
    printTable("Corpus: %s (%d files; MB/s = 10^6 bytes of original data per second, wall clock)"
               % (corpus, len(rows)), rows, codecs, results, [("total", totalOriginal)])
    if len(counted) != len(rows):
        print("totals cover %d of %d files (a codec failed on the others)" % (len(counted), len(rows)))
    for codec in codecs:
        total = results.get(("total", codec.label))
        if total is not None and getattr(total, "subsetOriginal", None) is not None:
            # The same files at default settings, for comparison.
            subset = [n for n, _ in counted if results[(n, codec.label)] is not None]
            plain = [results.get((n, "nimbolt")) for n in subset]
            line = "%s: its total covers %d files, %d bytes: %d bytes, %.3f bpb" % (
                codec.label, len(subset), total.subsetOriginal, total.size, 8.0 * total.size / total.subsetOriginal)
            if plain and all(r is not None and not r.failure for r in plain):
                plainSize = sum(r.size for r in plain)
                line += "; nimbolt at default settings on those files: %d bytes, %.3f bpb (ratio %.3f)" % (
                    plainSize, 8.0 * plainSize / total.subsetOriginal, total.size / plainSize)
            print(line)
    printRatios(codecs, results, "total")
    for failure in failures:
        print("FAIL: " + failure)
    return not failures


def printRatios(codecs, results, row):
    ours = results.get((row, "nimbolt"))
    if ours is None or ours.failure:
        return
    parts = []
    for codec in codecs:
        theirs = results.get((row, codec.label))
        if codec.label == "nimbolt" or theirs is None or theirs.failure or codec.kinds is not None:
            continue
        parts.append("%s %.3f" % (codec.label, ours.size / theirs.size))
    print("nimbolt total size / theirs: " + ", ".join(parts))


def buildLargeInput(corpus, path):
    """Concatenates the corpus files (sorted by name) round after round until >= 100 MiB."""
    names = sorted(n for n in os.listdir(corpus)
                   if os.path.isfile(os.path.join(corpus, n)) and n not in ("README.md", "SHA256SUMS"))
    written = 0
    with open(path, "wb") as out:
        while written < LARGE_SIZE:
            for name in names:
                with open(os.path.join(corpus, name), "rb") as part:
                    data = part.read()
                out.write(data)
                written += len(data)
                if written >= LARGE_SIZE:
                    break
    return written


def runMixed(options, codecs, corpus, scratch):
    """Mixed data: every corpus file once, one after the other (like a tar of the
    corpus), with the NIMBOLT columns that apply to every file and the competitors."""
    source = os.path.join(scratch, "corpus-once.bin")
    names = sorted(n for n in os.listdir(corpus)
                   if os.path.isfile(os.path.join(corpus, n)) and n not in ("README.md", "SHA256SUMS"))
    size = 0
    with open(source, "wb") as out:
        for name in names:
            with open(os.path.join(corpus, name), "rb") as part:
                data = part.read()
            out.write(data)
            size += len(data)
    mixed = [c for c in codecs if c.kinds is None]
    results, failures = {}, []
    saved = options.repeat
    options.repeat = 1  # long runs are measured once
    for codec in mixed:
        progress("mixed input with %s" % codec.label)
        result = measure(codec, source, scratch, options)
        results[("corpus-once.bin", codec.label)] = result
        if result.failure:
            failures.append("mixed input with %s: %s" % (codec.label, result.failure))
    options.repeat = saved
    os.remove(source)
    printTable("Mixed input: every corpus file once, one after the other, %d bytes (single runs)" % size,
               [("corpus-once.bin", size)], mixed, results, [])
    printRatios(mixed, results, "corpus-once.bin")
    for failure in failures:
        print("FAIL: " + failure)
    return not failures


def runLarge(options, codecs, corpus, scratch, binary):
    source = os.path.join(scratch, "corpus-large.bin")
    size = buildLargeInput(corpus, source)
    large = []
    if binary:
        large.append(nimboltCodec("nimbolt", binary, []))
        large.append(nimboltCodec("nimbolt -m48", binary, ["-m48"]))
        if "1" in options.trickSet:
            large.append(nimboltCodec("nimbolt -t1", binary, ["-t1"]))
    if options.largeCompetitors:
        large += [c for c in codecs if not c.label.startswith("nimbolt")]
    results, failures = {}, []
    saved = options.repeat
    options.repeat = 1  # long runs are measured once
    for codec in large:
        progress("large input with %s" % codec.label)
        result = measure(codec, source, scratch, options)
        results[("corpus-large.bin", codec.label)] = result
        if result.failure:
            failures.append("large input with %s: %s" % (codec.label, result.failure))
    options.repeat = saved
    os.remove(source)
    printTable("Large input: the corpus files concatenated round after round, %d bytes (single runs)" % size,
               [("corpus-large.bin", size)], large, results, [])
    printRatios(large, results, "corpus-large.bin")
    for failure in failures:
        print("FAIL: " + failure)
    return not failures


def describeTools(binary):
    versions = []
    for argv in (["xz", "--version"], ["bzip2", "--help"], ["zstd", "--version"], ["brotli", "--version"]):
        try:
            proc = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
            text = (proc.stdout + proc.stderr).decode("latin-1").splitlines()
            versions.append(text[0].strip() if text else argv[0])
        except (OSError, subprocess.TimeoutExpired):
            pass
    cpu = ""
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    print("NIMBOLT benchmark, %s, CPU %s" % (time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), cpu or "?"))
    print("nimbolt: %s" % (binary or "not available"))
    print("competitors: " + "; ".join(versions))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--nimbolt", default="build/nimbolt")
    parser.add_argument("--corpus", default=os.environ.get("BENCH_CORPUS", ""))
    parser.add_argument("--files", default=os.environ.get("BENCH_FILES", ""))
    parser.add_argument("--repeat", type=int, default=int(os.environ.get("BENCH_REPEAT", "3")))
    parser.add_argument("--short", type=float, default=float(os.environ.get("BENCH_SHORT", "2")))
    parser.add_argument("--timeout", type=float, default=float(os.environ.get("BENCH_TIMEOUT", "3600")))
    parser.add_argument("--tricks", default=os.environ.get("BENCH_TRICKS", "1,2,3,4"))
    parser.add_argument("--mixed", action="store_true", default=os.environ.get("BENCH_MIXED", "") == "1")
    parser.add_argument("--large", action="store_true", default=os.environ.get("BENCH_LARGE", "") == "1")
    parser.add_argument("--large-competitors", dest="largeCompetitors", type=int,
                        default=int(os.environ.get("BENCH_LARGE_COMPETITORS", "1")))
    parser.add_argument("--speed-base", dest="speedBase",
                        default=os.environ.get("BENCH_SPEED_BASE", speed_compare.BASE_COMMIT))
    parser.add_argument("--speed-rounds", dest="speedRounds", type=int,
                        default=int(os.environ.get("BENCH_SPEED_ROUNDS", "5")))
    parser.add_argument("--speed-only", dest="speedOnly", action="store_true",
                        default=os.environ.get("BENCH_SPEED_ONLY", "") == "1")
    options = parser.parse_args()

    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    corpus = options.corpus or os.path.normpath(os.path.join(repo, "..", "shared", "corpus"))
    if not os.path.isdir(corpus):
        print("bench: corpus not found at %s; nothing to measure (set BENCH_CORPUS)" % corpus)
        return 0
    binary = os.path.abspath(options.nimbolt)
    if not os.access(binary, os.X_OK):
        print("bench: %s is not an executable; the nimbolt columns are skipped" % options.nimbolt)
        binary = None

    describeTools(binary)
    options.trickSet = set(t for t in options.tricks.split(",") if t)
    codecs = codecList(binary, options.trickSet)
    scratch = tempfile.mkdtemp(prefix="nimbolt-bench-")
    try:
        ok = True
        if not options.speedOnly:
            ok = runCorpus(options, codecs, corpus, scratch)
        if options.mixed and not options.speedOnly:
            ok = runMixed(options, codecs, corpus, scratch) and ok
        if options.large and not options.speedOnly:
            ok = runLarge(options, codecs, corpus, scratch, binary) and ok
        if binary and options.speedBase not in ("", "none"):
            files = set(options.files.split(",")) if options.files else None
            ok = speed_compare.runSpeedComparison(repo, corpus, scratch, binary, corpusKinds(corpus), files,
                                                  options.speedBase, options.speedRounds) and ok
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
