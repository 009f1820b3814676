#!/usr/bin/env python3
"""Builds the word dictionary file EnWiki.fsd from a word-count list.

The input has one "word count" pair per line, most frequent first. The output
is one dictionary record: the little-endian signed 32-bit size of the word
block, the little-endian signed 32-bit word count, then the words, each
followed by a 0 byte. A word's code length depends on its position, so the
words are kept in the order of the list (most frequent first).

Every index must have a code that decodes back to it, so the count has to be
at most 7750, or for k = count // 36100 >= 1 at most 36100*k + 7750 - k
(36100..43849, 72200..79948, ...).

Usage: build_dictionary.py [--words FILE] [--count N] [--drop WORD,...] [--demote WORD,...] [--out FILE]
"""

import argparse
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_WORDS = os.path.join(HERE, "..", "..", "shared", "wordlist", "enwiki-word-counts.txt")
DEFAULT_OUT = os.path.join(HERE, "..", "data", "EnWiki.fsd")

# The count chosen by measuring the corpus texts (see tools/measure_dictionary.py).
DEFAULT_COUNT = 43849

# Words of the list that rank high only because of Wikipedia's talk pages and
# page templates; moved behind the other words, so that the short codes go to
# words of prose.
DEFAULT_DEMOTE = ("utc,talk,page,article,user,links,discussion,diff,delete,wikipedia,contribs,deletion,"
                  "edits,wp,debate,keep,appropriate,subsequent,modify,overlap,undo,comments,review,sources")
DEFAULT_DROP = ""


def usable_count(count):
    if count < 1:
        return False
    if count <= 7750:
        return True
    k = count // 36100
    return k >= 1 and count - 36100 * k <= 7750 - k


def read_words(path):
    """The words of the list in order, each as bytes."""
    words = []
    with open(path, "rb") as source:
        for number, line in enumerate(source, 1):
            fields = line.split()
            if not fields:
                continue
            if len(fields) != 2 or not fields[1].isdigit():
                sys.exit("%s:%d: expected 'word count'" % (path, number))
            words.append(fields[0])
    return words


def select_words(words, count, drop=(), demote=()):
    """The first `count` usable dictionary words in list order, the `demote`
    words (when among them) moved to the end."""
    dropped = set(w.encode() if isinstance(w, str) else w for w in drop)
    demoted = set(w.encode() if isinstance(w, str) else w for w in demote)
    chosen = []
    seen = set()
    for word in words:
        if word in dropped or word in seen:
            continue
        # Words are runs of bytes 64..255; anything else could never match a text word.
        if not word or min(word) < 64:
            continue
        seen.add(word)
        chosen.append(word)
        if len(chosen) == count:
            break
    if len(chosen) < count:
        sys.exit("the list holds only %d usable words, %d requested" % (len(chosen), count))
    return [w for w in chosen if w not in demoted] + [w for w in chosen if w in demoted]


def dictionary_record(words):
    block = b"".join(word + b"\0" for word in words)
    return struct.pack("<ii", len(block), len(words)) + block


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--words", default=DEFAULT_WORDS, help="word-count list, most frequent first")
    parser.add_argument("--count", type=int, default=DEFAULT_COUNT, help="number of words (a usable count)")
    parser.add_argument("--drop", default=DEFAULT_DROP, help="comma-separated words to leave out")
    parser.add_argument("--demote", default=DEFAULT_DEMOTE, help="comma-separated words to move to the end")
    parser.add_argument("--out", default=DEFAULT_OUT, help="output file")
    args = parser.parse_args()
    if not usable_count(args.count):
        sys.exit("%d is not a usable word count (at most 7750, or 36100..43849, 72200..79948, ...)" % args.count)
    drop = [w for w in args.drop.split(",") if w]
    demote = [w for w in args.demote.split(",") if w]
    words = select_words(read_words(args.words), args.count, drop, demote)
    with open(args.out, "wb") as out:
        out.write(dictionary_record(words))
    print("%s: %d words, %d bytes" % (args.out, len(words), os.path.getsize(args.out)))


if __name__ == "__main__":
    main()
