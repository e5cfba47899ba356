#!/usr/bin/env python3
"""Every difference between the node lines stands in one header,
nodejs/src/main/cpp/Node/NativeInterface/NiNodeLines.h, behind a name that
takes the right form on each line. Fails, with file, line and remedy, on any
use of a node or V8 version macro anywhere else (but the READS below), and
on a use of a V8 name that the header's "Differs between lines: <names> ->
<its own name>" rows list (such a call compiles for one line and fails, or
behaves otherwise, on another).

Usage: check-node-lines.py [source directory]   (default: the repository holding this script)
"""
import os
import re
import sys

from library_sources import code_only, report, sources

HEADER = "nodejs/src/main/cpp/Node/NativeInterface/NiNodeLines.h"
VERSION_MACRO = re.compile(r"\b(V8_(MAJOR|MINOR|BUILD|PATCH)_(VERSION|NUMBER|LEVEL)|NODE_(MAJOR|MINOR|PATCH)_VERSION|"
                           r"NODE_MODULE_VERSION|NODE_VERSION_AT_LEAST|V8_VERSION_[A-Z_]+|NAPI_VERSION)\b")
# (file, macro): how many uses read a version without testing it, and why.
READS = {
    ("testing/addon/src/main/cpp/TestAddon.cpp", "NODE_MODULE_VERSION"): (
        1, "the module version the add-on was built for, which its test compares with node's"),
}
DIFFERS = re.compile(r"//\s*Differs between lines:\s*(.+?)\s*->\s*(\w+)")


def differing_names():
    """{V8 name: the header's name that serves every line}."""
    names = {}
    if os.path.isfile(HEADER):
        with open(HEADER, encoding="utf-8") as header:
            for match in DIFFERS.finditer(header.read()):
                for name in re.split(r"[,\s]+", match.group(1).strip()):
                    if name:
                        names[name] = match.group(2)
    return names


def main():
    os.chdir(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    differing = differing_names()
    used = re.compile(r"\b(%s)\b" % "|".join(map(re.escape, differing))) if differing else None
    failures = []
    for path in sources():
        if path == HEADER:
            continue
        with open(path, encoding="utf-8", errors="replace") as source:
            text = code_only(source.read())
        reads = {}
        for number, line in enumerate(text.split("\n"), 1):
            for macro in VERSION_MACRO.findall(line):
                row = (path, macro[0])
                reads[row] = reads.get(row, 0) + 1
                if reads[row] <= READS.get(row, (0, ""))[0]:
                    continue
                failures.append("%s:%d: uses the node line's version (%s) outside %s: give the difference a name there, "
                                "with the node line that needs it, and call that name here"
                                % (path, number, macro[0], HEADER))
            for name in sorted(set(used.findall(line))) if used else []:
                failures.append("%s:%d: %s differs between node lines: use %s from %s, which takes each line's form"
                                % (path, number, name, differing[name], HEADER))
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
