#!/usr/bin/env python3
"""Builds the word dictionary file EnWiki.fsd from a word-count list.

The input has one "word count" pair per line, most frequent first. The output
is one dictionary record: the little-endian signed 32-bit size of the word
block, the little-endian signed 32-bit word count, then the words, each
followed by a 0 byte.

Every index must have a code that decodes back to it, so the count has to be
at most 7750, or for k = count // 36100 >= 1 at most 36100*k + 7750 - k
(36100..43849, 72200..79948, ...).

How the words are chosen (each choice measured with tools/measure_dictionary.py
on the corpus texts):
- The 150 one-byte codes go to the most frequent words of any length, except
  a few words that rank high only through Wikipedia's talk pages and templates
  (moved to the end).
- Longer codes go only to words of at least 4 letters, and four-byte codes
  only to words of at least 6: shorter words spelled out keep the letter
  statistics that the model shares with other words.
- Within the two-byte and four-byte ranges the words are sorted by their
  reversed spelling, so that the lead byte of a code groups words with the
  same ending (-ing, -ed, -tion, ...), which the model predicts from context.

Nothing in an archive identifies the dictionary, so an archive decodes to
the right words only with the file it was made with: once archives exist,
data/EnWiki.fsd must not be regenerated with other choices (the tests pin
its size and hash).

Usage: build_dictionary.py [--words FILE] [--count N] [--out FILE] [options]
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

# Shortest word given a code of two or more bytes, and of four bytes.
DEFAULT_MIN_LENGTH = 4
DEFAULT_MIN_LENGTH_FOUR = 6

# Order of the words within the two-byte and four-byte ranges.
DEFAULT_ORDER = "suffix"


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


def short_codes(count):
    """Number of one-byte codes for `count` words."""
    return count if count < 192 else 150 - count // 36100


def order_pages(words, order):
    """Reorders the words that get codes of two and of four bytes, each range
    on its own: "count" keeps the list order, "alpha" sorts them, "suffix"
    sorts them by their reversed spelling, "suffixN" by their last N letters
    (list order among equals)."""
    if order == "count":
        return words
    short = short_codes(len(words))
    if order == "alpha":
        key = lambda w: w
    elif order == "suffix":
        key = lambda w: w[::-1]
    else:
        n = int(order[6:])
        key = lambda w: w[-n:][::-1]
    two = sorted(words[short:short + 7600], key=key)
    four = sorted(words[short + 7600:], key=key)
    return words[:short] + two + four


def select_words(words, count, drop=(), demote=(), min_length=1, min_length_four=1):
    """The first `count` usable dictionary words in list order. The `demote`
    words among them are moved to the end; words shorter than `min_length`
    are taken only while one-byte codes are left, words shorter than
    `min_length_four` only while codes of one or two bytes are left."""
    dropped = set(w.encode() if isinstance(w, str) else w for w in drop)
    demoted = set(w.encode() if isinstance(w, str) else w for w in demote)
    short = short_codes(count)
    chosen = []
    tail = []
    seen = set()
    for word in words:
        if len(chosen) + len(tail) == count:
            break
        if word in dropped or word in seen:
            continue
        # Words are runs of bytes 64..255; anything else could never match a text word.
        if not word or min(word) < 64:
            continue
        seen.add(word)
        if word in demoted:
            tail.append(word)
        elif len(chosen) < short:
            chosen.append(word)
        elif len(word) >= min_length and (len(chosen) < short + 7600 or len(word) >= min_length_four):
            chosen.append(word)
    if len(chosen) + len(tail) < count:
        sys.exit("the list holds only %d usable words, %d requested" % (len(chosen) + len(tail), count))
    return chosen + tail


def dictionary_record(words):
    block = b"".join(word + b"\0" for word in words)
    return struct.pack("<ii", len(block), len(words)) + block


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--words", default=DEFAULT_WORDS, help="word-count list, most frequent first")
    parser.add_argument("--count", type=int, default=DEFAULT_COUNT, help="number of words (a usable count)")
    parser.add_argument("--drop", default=DEFAULT_DROP, help="comma-separated words to leave out")
    parser.add_argument("--demote", default=DEFAULT_DEMOTE, help="comma-separated words to move to the end")
    parser.add_argument("--min-length", type=int, default=DEFAULT_MIN_LENGTH,
                        help="shortest word given a code of two or more bytes")
    parser.add_argument("--min-length-four", type=int, default=DEFAULT_MIN_LENGTH_FOUR,
                        help="shortest word given a code of four bytes")
    parser.add_argument("--order", default=DEFAULT_ORDER, help="count, alpha, suffix or suffixN")
    parser.add_argument("--out", default=DEFAULT_OUT, help="output file")
    args = parser.parse_args()
    if not usable_count(args.count):
        sys.exit("%d is not a usable word count (at most 7750, or 36100..43849, 72200..79948, ...)" % args.count)
    drop = [w for w in args.drop.split(",") if w]
    demote = [w for w in args.demote.split(",") if w]
    words = select_words(read_words(args.words), args.count, drop, demote, args.min_length, args.min_length_four)
    words = order_pages(words, args.order)
    if len(set(words)) != len(words):
        sys.exit("words are not distinct")
    with open(args.out, "wb") as out:
        out.write(dictionary_record(words))
    print("%s: %d words, %d bytes" % (args.out, len(words), os.path.getsize(args.out)))


if __name__ == "__main__":
    main()
