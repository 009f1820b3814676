#!/usr/bin/env python3
"""Checks the classifier's opcode tables (tricks/exe/opcode_tables.h) against the
format document: prints each table back in the document's own layout (one row per
flag word, the flag names, the opcodes as runs) and diffs that text with the
document's rows. Exit status 0 when both tables agree, 1 otherwise.

Usage: check_opcode_tables.py FORMAT_DOCUMENT [--tables opcode_tables.h] [--plant TABLE:OPCODE:FLAGWORD]

--plant changes one entry before the comparison (for instance one:90:0002), so that a
test can show that a single wrong entry is caught.
"""

import argparse
import difflib
import os
import re
import sys

FLAG_NAMES = [
    (0x0001, "OpcodeOnly"), (0x0002, "HasModRM"), (0x0004, "HasDisp"), (0x0008, "Disp8"),
    (0x0010, "RawOperand"), (0x0020, "HasImm"), (0x0040, "Imm8"), (0x0080, "ImmAlt"),
    (0x0100, "ShiftCount"), (0x0200, "Branch"), (0x0400, "Rare"), (0x0800, "CondCode"),
    (0x1000, "HasSib"), (0x2000, "FrameBased"), (0x4000, "AbsAddress"), (0x8000, "ZeroSuspect"),
]

# The document's caption of each table and the heading of its last column.
TABLES = {
    "one": ("One-byte opcode table", "Opcodes", "kOneByteFlags"),
    "two": ("Two-byte opcode table", "Second byte", "kTwoByteFlags"),
}


def readArray(source, name):
    match = re.search(r"%s\[256\]\s*=\s*\{(.*?)\};" % name, source, re.S)
    if not match:
        sys.exit("check_opcode_tables: array %s not found" % name)
    body = re.sub(r"//[^\n]*", "", match.group(1))
    values = [int(v, 16) for v in re.findall(r"0x[0-9A-Fa-f]+", body)]
    if len(values) != 256:
        sys.exit("check_opcode_tables: %s has %d entries instead of 256" % (name, len(values)))
    return values


def flagText(word):
    if word == 0:
        return "(none: prefix)"
    return ", ".join("`%s`" % n for bit, n in FLAG_NAMES if word & bit)


def runText(opcodes):
    runs, i = [], 0
    while i < len(opcodes):
        j = i
        while j + 1 < len(opcodes) and opcodes[j + 1] == opcodes[j] + 1:
            j += 1
        runs.append("%02X" % opcodes[i] if i == j else "%02X..%02X" % (opcodes[i], opcodes[j]))
        i = j + 1
    return ", ".join(runs)


def printTable(values, lastColumn):
    lines = ["| Flag word | Flags | %s |" % lastColumn, "|---|---|---|"]
    for word in sorted(set(values)):
        opcodes = [op for op in range(256) if values[op] == word]
        lines.append("| 0x%04X | %s | %s |" % (word, flagText(word), runText(opcodes)))
    return lines


def documentRows(document, caption):
    start = document.find(caption)
    if start < 0:
        sys.exit("check_opcode_tables: '%s' not found in the format document" % caption)
    lines = document[start:].split("\n")[1:]
    while lines and not lines[0].startswith("|"):
        lines.pop(0)
    rows = []
    for line in lines:
        if not line.startswith("|"):
            break
        rows.append(line.rstrip())
    return rows


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("document")
    parser.add_argument("--tables", default=os.path.join(here, "..", "tricks", "exe", "opcode_tables.h"))
    parser.add_argument("--plant", action="append", default=[])
    args = parser.parse_args()

    with open(args.tables) as f:
        source = f.read()
    with open(args.document, encoding="utf-8") as f:
        document = f.read()

    failed = False
    for key, (caption, lastColumn, arrayName) in TABLES.items():
        values = readArray(source, arrayName)
        for plant in args.plant:
            table, opcode, word = plant.split(":")
            if table == key:
                values[int(opcode, 16)] = int(word, 16)
        printed = printTable(values, lastColumn)
        expected = documentRows(document, caption)
        diff = list(difflib.unified_diff(expected, printed, "document", arrayName, lineterm=""))
        if diff:
            failed = True
            print("%s differs from the document's %s:" % (arrayName, caption.lower()))
            print("\n".join(diff))
        else:
            print("%s: %d rows agree with the document" % (arrayName, len(printed) - 2))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
