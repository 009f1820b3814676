#!/usr/bin/env python3
"""Model memory per input byte: the peak resident memory of a one-worker encoding
run (`e -j1 -tN -oN`) less the process itself and the data, divided by the file's
length, for each file and order asked for. These are the figures behind the memory
guard's bound (streamMemoryBound in engine/).

The process is measured on a one-byte file; the data are the file read whole and
the entry written (its length is the archive's). Whatever else a run touches (the
match pre-pass's scratch, the trick's copies) is counted as model, so the figures
err on the high side. Runs use the default -m3072: keep the files small enough
that the model does not fill it (about 30 MiB at order 128), or it prunes and
the figure says less than the model would take.

Usage: python3 bench/model_memory.py [--binary build/nimbolt] [--orders 2,12,32,64,128]
                                     [--trick 0] [--random MiB] file...
"""

import argparse
import os
import subprocess
import sys
import tempfile


def peakKilobytes(argv, cwd):
    """Runs argv to the end and returns its peak resident set in KiB, as GNU time reports it
    (a child forked from this interpreter would inherit the interpreter's own peak)."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode not in (0, 1):
        raise RuntimeError("%s failed with status %d" % (" ".join(argv), result.returncode))
    return int(result.stderr.strip().splitlines()[-1])


def encodeOnce(binary, path, order, trick, workdir):
    archive = os.path.join(workdir, "m.nbt")
    if os.path.exists(archive):
        os.unlink(archive)
    argv = [binary, "e", "-j1", "-y", "-o%d" % order, "-t%s" % trick, "-f" + archive, os.path.abspath(path)]
    peak = peakKilobytes(argv, workdir)
    return peak * 1024, os.path.getsize(archive)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default="build/nimbolt")
    parser.add_argument("--orders", default="2,12,32,64,128")
    parser.add_argument("--trick", default="0")
    parser.add_argument("--random", type=int, default=0, help="add a generated random file of this many MiB")
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    orders = [int(o) for o in args.orders.split(",")]
    with tempfile.TemporaryDirectory() as workdir:
        files = list(args.files)
        if args.random > 0:
            name = os.path.join(workdir, "random-%dM.bin" % args.random)
            with open(name, "wb") as out:
                out.write(os.urandom(args.random << 20))
            files.append(name)
        tiny = os.path.join(workdir, "one-byte")
        with open(tiny, "wb") as out:
            out.write(b"x")
        process = min(encodeOnce(binary, tiny, order, args.trick, workdir)[0] for order in orders)
        print("process alone: %.1f MB" % (process / 1e6))
        print("%-26s %10s" % ("file", "bytes") + "".join("%9s" % ("o%d" % o) for o in orders))
        worst = {}
        for path in files:
            length = os.path.getsize(path)
            cells = []
            for order in orders:
                peak, packed = encodeOnce(binary, path, order, args.trick, workdir)
                model = max(0, peak - process - length - packed)
                cells.append("%9.1f" % (model / length))
                worst[order] = max(worst.get(order, 0.0), model / length)
            print("%-26s %10d" % (os.path.basename(path)[:26], length) + "".join(cells), flush=True)
        print("%-26s %10s" % ("highest", "") + "".join("%9.1f" % worst[o] for o in orders))


if __name__ == "__main__":
    sys.exit(main())
