#!/usr/bin/env python3
"""Checks that dependencies point down: base < engine < tricks < app < lib.

A file of the program may include only headers of its own layer or of a layer
below it, and a trick (a folder under tricks/) only its own headers, the
layers below, and the two headers the trick chain shares with the tricks
(tricks/trick_interface.h and the coding context, tricks/coding_context.h):
never another trick's. The trick chain (the files directly in tricks/) may
include every trick. Tests, tools and benches may
include anything. libnimbolt (lib/, with its public header in include/) is
the layer above the program's own. Inside app/, the folders are layers of
their own, in the order of APP_PARTS: the run's state and console (run) under
the file system (files), under the coding of entries (coding), under the
archive container (archive), under the command line (cli). The same rules
hold for the libraries that CMakeLists.txt links: each library belongs to
the folder its sources are in.

Usage: check_includes.py [--root DIR] [--plant FILE:HEADER]...

--plant pretends that FILE includes HEADER, so that a test can show that one
upward or sideways include is caught. Exit status 0 when every include and
every link points down, 1 otherwise (each offence is printed).
"""

import argparse
import os
import re
import sys

LAYERS = ["base", "engine", "tricks", "app", "lib"]
# Folders that belong to a layer of another name.
LAYER_OF = {"include": "lib"}
# Folders whose files may include anything; nothing of the program may include them.
FREE = ["tests", "tools", "bench"]
# The folders of app/, lowest first.
APP_PARTS = ["run", "files", "coding", "archive", "cli"]
# The chain's headers that a trick may include: the trick interface and the
# coding context every trick codes in.
SHARED_WITH_TRICKS = {"tricks/trick_interface.h", "tricks/coding_context.h"}
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def place(path):
    """(layer index, trick folder or None) of a repository path; None outside the program."""
    parts = path.split("/")
    top = LAYER_OF.get(parts[0], parts[0])
    if top not in LAYERS:
        return None
    layer = LAYERS.index(top)
    trick = parts[1] if parts[0] == "tricks" and len(parts) > 2 else None
    return layer, trick


def parts_of(path):
    return path.split("/")


def appPart(path):
    """The folder of app/ a path is in, or None (app's own files, a library name)."""
    parts = parts_of(path)
    return parts[1] if len(parts) > 2 and parts[1] in APP_PARTS else None


def offence(source, target):
    """Why `source` may not use `target` (repository paths), or None when it may."""
    if source.split("/")[0] in FREE:
        return None
    where, to = place(source), place(target)
    if where is None:
        return None
    if to is None:
        return "the program depends on %s, which is outside it" % target.split("/")[0]
    if to[0] > where[0]:
        return "%s is in a layer above (%s over %s)" % (target, LAYERS[to[0]], LAYERS[where[0]])
    if parts_of(source)[0] == "app" and parts_of(target)[0] == "app":
        mine, theirs = appPart(source), appPart(target)
        if mine is not None and theirs is not None and APP_PARTS.index(theirs) > APP_PARTS.index(mine):
            return "%s is in a part of app above (%s over %s)" % (target, theirs, mine)
    if where[1] is not None and to[0] == where[0]:
        if to[1] is None and target not in SHARED_WITH_TRICKS:
            return "a trick depends on the trick chain (%s); only %s is shared" % (
                target, ", ".join(sorted(SHARED_WITH_TRICKS)))
        if to[1] is not None and to[1] != where[1]:
            return "trick %s depends on trick %s" % (where[1], to[1])
    return None


def programFiles(root):
    for top in LAYERS + list(LAYER_OF) + FREE:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith(SOURCE_ENDINGS):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def checkIncludes(root, planted):
    problems = []
    for path in programFiles(root):
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        included = [(n, m.group(1)) for n, m in ((n, INCLUDE.match(l)) for n, l in enumerate(lines, 1)) if m]
        included += [(0, header) for file, header in planted if file == path]
        for number, header in included:
            why = offence(path, header)
            if why:
                problems.append("%s:%d: includes %s: %s" % (path, number, header, why))
    return problems


def cmakeText(root):
    """CMakeLists.txt and the program's sources.cmake files, comments removed."""
    paths = [os.path.join(root, "CMakeLists.txt")]
    for top in LAYERS:
        for folder, _, names in os.walk(os.path.join(root, top)):
            paths += [os.path.join(folder, name) for name in names if name == "sources.cmake"]
    texts = []
    for path in sorted(paths):
        with open(path, encoding="utf-8") as f:
            texts.append(re.sub(r"#[^\n]*", "", f.read()))
    return "\n".join(texts)


def checkLinks(root):
    """The libraries of CMakeLists.txt, each placed by its sources, link only downwards."""
    text = cmakeText(root)
    sources = {}
    for name, body in re.findall(r"\b(?:set|list\s*\(\s*APPEND)\s*\(?\s*(\w+)\s+([^)]*)\)", text):
        sources.setdefault(name, []).extend(body.split())
    libraries = {}
    for library, body in re.findall(r"add_library\(\s*(\w+)\s+STATIC\s+([^)]*)\)", text):
        files = []
        for word in body.split():
            variable = re.fullmatch(r"\$\{(\w+)\}", word)
            files += sources.get(variable.group(1), []) if variable else [word]
        folders = {os.path.dirname(f) for f in files if f.endswith(SOURCE_ENDINGS)}
        if folders:
            libraries[library] = sorted(folders)[0] + "/library"
    problems = []
    for library, body in re.findall(r"target_link_libraries\(\s*(\w+)\s+([^)]*)\)", text):
        if library not in libraries:
            continue
        for dependency in body.split():
            if dependency in libraries:
                why = offence(libraries[library], libraries[dependency])
                if why:
                    problems.append("CMake: %s links %s: %s" % (library, dependency, why))
    return problems


def main():
    parser = argparse.ArgumentParser(description="Checks that includes and links point down the layers.")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    parser.add_argument("--plant", action="append", default=[], metavar="FILE:HEADER")
    arguments = parser.parse_args()
    root = os.path.abspath(arguments.root)
    planted = [tuple(p.split(":", 1)) for p in arguments.plant]
    problems = checkIncludes(root, planted) + checkLinks(root)
    for problem in problems:
        print(problem)
    if problems:
        print("check_includes: %d dependencies point the wrong way" % len(problems))
        return 1
    print("check_includes: every include and every link points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
