"""Single-stream speed: this build of NIMBOLT against a build of an earlier commit.

The earlier commit (by default the one before the single-stream speed work of
issue 18) is built from git into a temporary directory. Both programs then code
the text files and the x86 binaries of the corpus at the default settings with
one worker (-j1), so that each file is one stream on one core, and without the
trailer (-p) where the program has one. Each round runs
the two programs back to back on the same file, in alternating order, and the
speed ratio is taken within the round (a short file is coded several times in
a row in each round and the fastest run counts); the table reports the best MB/s of each
program and the median of the per-round ratios, which is what stays steady
while other work shares the machine. The archives of the two programs must be
byte for byte the same. A second table compares the coder alone, through the
engine's measuring driver (engine_bench) of both builds, where the program's
start and its per-entry work (which other changes may have made dearer or
cheaper) do not count, with the instructions per byte of both drivers
(valgrind callgrind, when valgrind is there; BENCH_SPEED_INSTRUCTIONS=0 leaves
them out). A third table puts the model of this build beside its ceiling, the
same model with every cache line of model memory that a step touches
requested four steps ahead (ceiling_bench, a measuring build: the lines are
recorded in a first run): the plain speed as a fraction of that ceiling says
how much of the time is still spent waiting for memory.
"""

import concurrent.futures
import hashlib
import math
import os
import re
import shutil
import statistics
import subprocess
import tempfile

MEGA = 1e6
BASE_COMMIT = "2d9c42f"  # the last commit before the single-stream speed work
KIND_GROUPS = (("text", ("text",)), ("x86 binaries", ("x86-32", "x86-16")))


def buildBaseline(repo, commit, scratch):
    """Builds the nimbolt target of `commit` in `scratch`; returns its path or None."""
    source = os.path.join(scratch, "source")
    build = os.path.join(scratch, "build")
    os.makedirs(source)
    try:
        archive = subprocess.run(["git", "-C", repo, "archive", commit], capture_output=True, check=True)
        subprocess.run(["tar", "-x", "-C", source], input=archive.stdout, check=True)
        # With its tests when they configure here (for engine_bench), else without.
        configure = ["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release"]
        if subprocess.run(configure, capture_output=True).returncode != 0:
            shutil.rmtree(build, ignore_errors=True)
            subprocess.run(configure + ["-DNIMBOLT_TESTS=OFF"], capture_output=True, check=True)
        subprocess.run(["cmake", "--build", build, "-j", "4", "--target", "nimbolt"], capture_output=True, check=True)
    except (OSError, subprocess.CalledProcessError) as error:
        print("speed comparison: could not build commit %s (%s); skipped" % (commit, error))
        return None
    binary = os.path.join(build, "nimbolt")
    if not os.access(binary, os.X_OK):
        return None
    # The engine's own measuring driver, when that commit can build it.
    subprocess.run(["cmake", "--build", build, "-j", "4", "--target", "engine_bench"], capture_output=True)
    return binary


def engineBench(binary):
    """The engine_bench driver beside a nimbolt binary of a build folder, or None."""
    path = os.path.join(os.path.dirname(binary), "tests", "engine_bench")
    return path if os.access(path, os.X_OK) else None


def engineRun(bench, source, cpu):
    """(encode MB/s, decode MB/s, coded size) of one stream, wall clock."""
    def pin():
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})

    out = subprocess.run([bench, source], capture_output=True, text=True, preexec_fn=pin).stdout
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 7 and fields[0] == source:
            if "MISMATCH" in line:
                raise RuntimeError("%s: %s does not decode back" % (bench, source))
            return float(fields[4]), float(fields[5]), fields[2]
    raise RuntimeError("%s: no result for %s" % (bench, source))


def instructionCount(bench, source):
    """Instructions of one engine_bench run under callgrind, or None."""
    try:
        proc = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", bench, source],
                              capture_output=True, text=True)
    except OSError:
        return None
    found = re.search(r"Collected : (\d+)", proc.stderr)
    return int(found.group(1)) if found else None


def instructionCounts(benches, sources):
    """{(bench, source): instructions} for every pair, four at a time; empty without valgrind."""
    if os.environ.get("BENCH_SPEED_INSTRUCTIONS", "1") == "0" or shutil.which("valgrind") is None:
        return {}
    pairs = [(b, s) for s in sources for b in benches]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        counts = list(pool.map(lambda pair: instructionCount(*pair), pairs))
    return dict(zip(pairs, counts))


def perByte(count, source):
    size = os.path.getsize(source)
    return "%.0f" % (count / size) if count is not None and size > 0 else "-"


def printTableHeader(lastColumn):
    """The column heads of a speed table and the rule under them."""
    header = "%-22s %10s | %8s %8s %6s | %8s %8s %6s | %s" % (
        "file", "bytes", "old c", "new c", "c x", "old d", "new d", "d x", lastColumn)
    print(header)
    print("-" * len(header))


def groupFiles(corpus, kinds, members, files):
    """The non-empty corpus files of the kinds `members` (only those in `files` when given), sorted."""
    names = sorted(n for n, k in kinds.items() if k in members and (not files or n in files))
    return [n for n in names if os.path.getsize(os.path.join(corpus, n)) > 0]


def printGroupMeans(title, encodeRatios, decodeRatios):
    """The line of a group: the geometric means of its per-file ratios."""
    if encodeRatios:
        print("%-22s %10s | %8s %8s %6.3f | %8s %8s %6.3f | geometric mean of %d files" % (
            title, "", "", "", statistics.geometric_mean(encodeRatios), "", "",
            statistics.geometric_mean(decodeRatios), len(encodeRatios)))


def runEngineComparison(old, new, corpus, kinds, files, rounds, cpu):
    """The coder alone (one stream through the engine, no program start, no
    entry or trailer work): engine_bench of both builds, rounds as above."""
    oldBench, newBench = engineBench(old), engineBench(new)
    if oldBench is None or newBench is None:
        print("engine comparison: engine_bench missing in one of the builds; skipped")
        return True
    allNames = [n for _, members in KIND_GROUPS for n in groupFiles(corpus, kinds, members, files)]
    counts = instructionCounts((oldBench, newBench), [os.path.join(corpus, n) for n in allNames])
    print()
    print("The coder alone (engine_bench: one stream encoded and decoded in memory, defaults), %d rounds per file"
          % rounds)
    if counts:
        print("Ir/B: instructions per byte of one encode and decode (callgrind)")
    printTableHeader("coded size | old Ir/B new Ir/B")
    ok = True
    for title, members in KIND_GROUPS:
        names = groupFiles(corpus, kinds, members, files)
        encodeRatios, decodeRatios = [], []
        for name in names:
            source = os.path.join(corpus, name)
            # Short files run several times per round; the fastest run counts.
            first = engineRun(newBench, source, cpu)
            seconds = os.path.getsize(source) / MEGA / max(0.01, min(first[0], first[1]))
            repeat = max(1, min(50, int(math.ceil(0.5 / max(1e-3, seconds)))))
            results = {"old": [], "new": []}
            for r in range(rounds):
                order = (("old", oldBench), ("new", newBench)) if r % 2 == 0 else (("new", newBench), ("old", oldBench))
                for tag, bench in order:
                    runs = [engineRun(bench, source, cpu) for _ in range(repeat)]
                    results[tag].append((max(x[0] for x in runs), max(x[1] for x in runs), runs[0][2]))
            c = statistics.median(n[0] / o[0] for o, n in zip(results["old"], results["new"]))
            d = statistics.median(n[1] / o[1] for o, n in zip(results["old"], results["new"]))
            encodeRatios.append(c)
            decodeRatios.append(d)
            same = results["old"][0][2] == results["new"][0][2]
            ok = ok and same
            print("%-22s %10d | %8.2f %8.2f %6.3f | %8.2f %8.2f %6.3f | %-10s | %8s %8s" % (
                name, os.path.getsize(source), max(x[0] for x in results["old"]), max(x[0] for x in results["new"]), c,
                max(x[1] for x in results["old"]), max(x[1] for x in results["new"]), d,
                "same" if same else "DIFFERS", perByte(counts.get((oldBench, source)), source),
                perByte(counts.get((newBench, source)), source)))
        printGroupMeans(title, encodeRatios, decodeRatios)
    return ok


def runCeilingTable(new, corpus, kinds, files, rounds, cpu):
    """The model of this build against its perfect-prefetch ceiling (ceiling_bench beside engine_bench)."""
    bench = os.path.join(os.path.dirname(new), "tests", "ceiling_bench")
    if not os.access(bench, os.X_OK):
        print("ceiling: ceiling_bench missing in this build; skipped")
        return True

    def pin():
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})

    print()
    print("The model alone against its ceiling (ceiling_bench: the lines each step touches requested 4 steps ahead), "
          "best of %d rounds, thread CPU time" % rounds)
    header = "%-22s %10s | %8s %8s %6s | %8s %8s %6s" % ("file", "bytes", "enc", "ceiling", "frac", "dec", "ceiling",
                                                         "frac")
    print(header)
    print("-" * len(header))
    ok = True
    for title, members in KIND_GROUPS:
        fractions = []
        for name in groupFiles(corpus, kinds, members, files):
            source = os.path.join(corpus, name)
            out = subprocess.run([bench, "-r%d" % rounds, source], capture_output=True, text=True, preexec_fn=pin)
            fields = next((line.split() for line in out.stdout.splitlines() if line.startswith(source)), None)
            if out.returncode != 0 or fields is None or "MISMATCH" in out.stdout:
                print("%-22s FAIL %s" % (name, out.stderr.strip() or "mismatch"))
                ok = False
                continue
            fractions.append((float(fields[4]), float(fields[7])))
            print("%-22s %10s | %8s %8s %6s | %8s %8s %6s" % (name, fields[1], fields[2], fields[3], fields[4],
                                                              fields[5], fields[6], fields[7]))
        if fractions:
            print("%-22s %10s | %8s %8s %6.3f | %8s %8s %6.3f | geometric mean of %d files" % (
                title, "", "", "", statistics.geometric_mean(f[0] for f in fractions), "", "",
                statistics.geometric_mean(f[1] for f in fractions), len(fractions)))
    return ok


def pinnedCpu():
    """One processor of those this process may use, for every timed run."""
    try:
        return max(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return None


def timedRun(argv, cwd, cpu):
    def pin():
        if cpu is not None:
            os.sched_setaffinity(0, {cpu})

    # User CPU time of the child alone (wait4): on a shared machine the time
    # other processes hold the core does not count.
    with tempfile.TemporaryFile() as errors:
        proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors,
                                preexec_fn=pin)
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            errors.seek(0)
            raise RuntimeError("%s: exit %d %s" % (" ".join(argv), proc.returncode,
                                                   errors.read().decode("latin-1").strip()))
    return usage.ru_utime


def plainSwitch(binary):
    """["-p"] when the program writes a trailer that -p leaves out (the earlier
    commit writes none), so that both write the same archive and do the same work."""
    proc = subprocess.run([binary], stdin=subprocess.DEVNULL, capture_output=True)
    text = (proc.stdout + proc.stderr).decode("latin-1")
    return ["-p"] if any(line.strip().startswith("-p ") for line in text.splitlines()) else []


def codeOnce(binary, switches, workdir, name, cpu):
    """Encodes and decodes `name` in `workdir`; returns (encode s, decode s, archive md5, restored ok)."""
    archive = os.path.join(workdir, "speed.nbt")
    if os.path.exists(archive):
        os.remove(archive)
    encode = timedRun([binary, "e", "-j1"] + switches + ["-f" + archive, name], workdir, cpu)
    outdir = os.path.join(workdir, "out")
    shutil.rmtree(outdir, ignore_errors=True)
    os.mkdir(outdir)
    decode = timedRun([binary, "d", "-j1", archive], outdir, cpu)
    with open(archive, "rb") as f:
        digest = hashlib.md5(f.read()).hexdigest()
    same = subprocess.run(["cmp", "-s", os.path.join(workdir, name), os.path.join(outdir, name)]).returncode == 0
    return encode, decode, digest, same


def compareFile(old, new, source, scratch, rounds, cpu):
    name = os.path.basename(source)
    workdir = tempfile.mkdtemp(dir=scratch)
    try:
        shutil.copyfile(source, os.path.join(workdir, name))
        times = {"old": [], "new": []}
        digests = {"old": set(), "new": set()}
        restored = True
        switches = {"old": plainSwitch(old), "new": plainSwitch(new)}
        # A file coded in a few milliseconds is coded several times in a row
        # within a round (the fastest counts), so that each figure covers
        # about half a second.
        first = codeOnce(new, switches["new"], workdir, name, cpu)
        repeat = max(1, min(50, int(math.ceil(0.5 / max(1e-3, min(first[0], first[1]))))))
        for r in range(rounds):
            order = (("old", old), ("new", new)) if r % 2 == 0 else (("new", new), ("old", old))
            for tag, binary in order:
                runs = [codeOnce(binary, switches[tag], workdir, name, cpu) for _ in range(repeat)]
                times[tag].append((min(x[0] for x in runs), min(x[1] for x in runs)))
                for _, _, digest, same in runs:
                    digests[tag].add(digest)
                    restored = restored and same
        identical = len(digests["old"]) == 1 and digests["old"] == digests["new"]
        return times, identical, restored
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def speedText(size, seconds):
    return "%.2f" % (size / MEGA / seconds) if seconds > 0 else "-"


def runSpeedComparison(repo, corpus, scratch, binary, kinds, files, commit=BASE_COMMIT, rounds=5):
    """Prints the table; returns False when archives differ or a restore fails."""
    base = buildBaseline(repo, commit, tempfile.mkdtemp(dir=scratch))
    if base is None:
        return True
    cpu = pinnedCpu()
    print()
    print("Single-stream speed at the default settings (-j1): this build against commit %s, %d rounds per file, "
          "each round both programs back to back%s" % (commit, rounds, "" if cpu is None else ", on processor %d" % cpu))
    print("ratio = median over the rounds of (old time / new time) within the round; MB/s = best round; "
          "times are user CPU")
    printTableHeader("archives")
    ok = True
    for title, members in KIND_GROUPS:
        names = groupFiles(corpus, kinds, members, files)
        encodeRatios, decodeRatios = [], []
        for name in names:
            source = os.path.join(corpus, name)
            size = os.path.getsize(source)
            try:
                times, identical, restored = compareFile(base, binary, source, scratch, rounds, cpu)
            except RuntimeError as error:
                print("%-22s FAIL %s" % (name, error))
                ok = False
                continue
            c = statistics.median(o[0] / n[0] for o, n in zip(times["old"], times["new"]))
            d = statistics.median(o[1] / n[1] for o, n in zip(times["old"], times["new"]))
            encodeRatios.append(c)
            decodeRatios.append(d)
            best = {tag: (min(t[0] for t in times[tag]), min(t[1] for t in times[tag])) for tag in times}
            verdict = "identical" if identical else "DIFFER"
            if not restored:
                verdict += ", RESTORE FAILED"
            ok = ok and identical and restored
            print("%-22s %10d | %8s %8s %6.3f | %8s %8s %6.3f | %s" % (
                name, size, speedText(size, best["old"][0]), speedText(size, best["new"][0]), c,
                speedText(size, best["old"][1]), speedText(size, best["new"][1]), d, verdict))
        printGroupMeans(title, encodeRatios, decodeRatios)
    ok = runEngineComparison(base, binary, corpus, kinds, files, rounds, cpu) and ok
    return runCeilingTable(binary, corpus, kinds, files, rounds, cpu) and ok
