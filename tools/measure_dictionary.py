#!/usr/bin/env python3
"""Measures how word dictionaries of several sizes compress the corpus texts.

For each word count, the first words of the list (as build_dictionary.py picks
them) are used to word code each text after case coding, both done here the
way the text trick does them, and the result is compressed with xz -9e and
bzip2 -9 as stand-ins for the real model. With --nimbolt, each text is also
compressed with `nimbolt e -t2` against a dictionary file of that count (and
with -t2(1), case coding without word coding, as the count 0 row).

Usage: measure_dictionary.py [--counts 0,7750,...] [--files a,b] [--nimbolt PATH]
"""

import argparse
import bz2
import lzma
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build_dictionary  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "..", "shared", "corpus")
TEXTS = ["alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt", "gcide-8M.txt", "html", "urls.10K"]

# Letters of case coding: ASCII and code page 866, uppercase -> lowercase distance.
LOWER = bytes(range(97, 123)) + bytes(range(160, 176)) + bytes(range(224, 240))
UPPER = bytes(range(65, 91)) + bytes(range(128, 144)) + bytes(range(144, 160))
TO_LOWER = bytes.maketrans(UPPER, LOWER)
LETTERS = set(LOWER) | set(UPPER)
IS_LOWER = set(LOWER)
IS_UPPER = set(UPPER)


def _class(chars):
    return b"[" + b"".join(b"\\x%02x" % c for c in sorted(chars)) + b"]"


LETTER_RUN = re.compile(_class(LETTERS) + b"+|" + b"[^" + _class(LETTERS)[1:-1] + b"]+")
ALL_LOWER = re.compile(_class(IS_LOWER) + b"+")
CAPITALISED = re.compile(_class(IS_UPPER) + _class(IS_LOWER) + b"+")
CASE_ESCAPES = re.compile(b"[\x03-\x05]")


def case_code_letters(run):
    """Case coding of one maximal run of letters (the byte before it is no letter)."""
    if ALL_LOWER.fullmatch(run):
        return run
    if CAPITALISED.fullmatch(run):
        return b"\x04" + run.translate(TO_LOWER)
    out = bytearray()
    p, n = 0, len(run)
    while p < n:
        b = run[p]
        if b in IS_LOWER:
            if p > 0:
                out.append(3)
            while p < n and run[p] in IS_LOWER:
                out.append(run[p])
                p += 1
            continue
        e1 = run[p + 1] if p + 1 < n else 0
        e2 = run[p + 2] if p + 2 < n else 0
        if e1 in IS_LOWER or (e1 in IS_UPPER and e2 in IS_LOWER):
            out.append(4)
            out.append(run[p:p + 1].translate(TO_LOWER)[0])
            p += 1
            while p < n and run[p] in IS_LOWER:
                out.append(run[p])
                p += 1
        else:
            out.append(5)
            while p < n and run[p] in IS_UPPER:
                out.append(run[p:p + 1].translate(TO_LOWER)[0])
                p += 1
    return bytes(out)


def case_code(text):
    parts = []
    for match in LETTER_RUN.finditer(text):
        run = match.group()
        if run[0] in LETTERS:
            parts.append(case_code_letters(run))
        else:
            parts.append(CASE_ESCAPES.sub(lambda m: b"\x03" + m.group(), run))
    return b"".join(parts)


def word_code(index, short):
    if index < short:
        return bytes([64 + index])
    j = index - short
    if j < 7600:
        return bytes([64 + short + j // 190, 64 + j % 190])
    x = j - 7600
    return bytes([253 - x // 36100, 64 + (x % 36100) // 190, 64 + x % 190, 254])


WORD = re.compile(b"[\x40-\xff]+")


def word_coded(text, words):
    short = len(words) if len(words) < 192 else 150 - len(words) // 36100
    codes = {}
    for index, word in enumerate(words):
        codes.setdefault(word, word_code(index, short))
    return WORD.sub(lambda m: codes.get(m.group()) or b"\xff" + m.group() + b"\xfe", text)


def proxy_sizes(job):
    name, count, words = job
    with open(os.path.join(CORPUS, name), "rb") as source:
        text = case_code(source.read())
    coded = word_coded(text, words) if count else text
    xz = len(lzma.compress(coded, preset=9 | lzma.PRESET_EXTREME))
    bz = len(bz2.compress(coded, 9))
    return name, count, len(coded), xz, bz


def nimbolt_size(job):
    binary, name, count, words = job
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(os.path.join(CORPUS, name), os.path.join(work, name))
        trick = "-t2"
        if count:
            with open(os.path.join(work, "EnWiki.fsd"), "wb") as out:
                out.write(build_dictionary.dictionary_record(words))
        else:
            trick = "-t2(29)"  # every stage but word coding
        subprocess.run([binary, "e", trick, name], cwd=work, check=True, stdout=subprocess.DEVNULL)
        archives = [f for f in os.listdir(work) if f.endswith(".nbt")]
        return name, count, os.path.getsize(os.path.join(work, archives[0]))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--counts", default="0,1000,3000,7750,36100,40000,43849,72200,79948")
    parser.add_argument("--files", default=",".join(TEXTS))
    parser.add_argument("--drop", default=build_dictionary.DEFAULT_DROP)
    parser.add_argument("--demote", default=build_dictionary.DEFAULT_DEMOTE)
    parser.add_argument("--min-length", type=int, default=build_dictionary.DEFAULT_MIN_LENGTH)
    parser.add_argument("--min-length-four", type=int, default=build_dictionary.DEFAULT_MIN_LENGTH_FOUR)
    parser.add_argument("--order", default=build_dictionary.DEFAULT_ORDER)
    parser.add_argument("--nimbolt", help="path of the nimbolt binary; measures real archive sizes")
    parser.add_argument("--no-proxy", action="store_true", help="skip the xz and bzip2 measurement")
    parser.add_argument("--jobs", type=int, default=6, help="processes run at once (each nimbolt takes its arena)")
    args = parser.parse_args()
    counts = [int(c) for c in args.counts.split(",")]
    files = args.files.split(",")
    for count in counts:
        if count and not build_dictionary.usable_count(count):
            sys.exit("%d is not a usable word count" % count)
    drop = [w for w in args.drop.split(",") if w]
    demote = [w for w in args.demote.split(",") if w]
    listed = build_dictionary.read_words(build_dictionary.DEFAULT_WORDS)
    chosen = {c: build_dictionary.order_pages(build_dictionary.select_words(listed, c, drop, demote, args.min_length, args.min_length_four), args.order) if c else [] for c in counts}

    with ProcessPoolExecutor(max_workers=args.jobs) as pool:
        if not args.no_proxy:
            results = list(pool.map(proxy_sizes, [(f, c, chosen[c]) for c in counts for f in files]))
            print("%-14s %6s %10s %10s %10s" % ("file", "count", "coded", "xz -9e", "bzip2 -9"))
            for name, count, coded, xz, bz in results:
                print("%-14s %6d %10d %10d %10d" % (name, count, coded, xz, bz))
            for count in counts:
                rows = [r for r in results if r[1] == count]
                print("%-14s %6d %10d %10d %10d" % ("total", count, sum(r[2] for r in rows),
                                                    sum(r[3] for r in rows), sum(r[4] for r in rows)))
        if args.nimbolt:
            binary = os.path.abspath(args.nimbolt)
            results = list(pool.map(nimbolt_size, [(binary, f, c, chosen[c]) for c in counts for f in files]))
            print("%-14s %6s %10s" % ("file", "count", "nimbolt"))
            for name, count, size in results:
                print("%-14s %6d %10d" % (name, count, size))
            for count in counts:
                print("%-14s %6d %10d" % ("total", count, sum(r[2] for r in results if r[1] == count)))


if __name__ == "__main__":
    main()
