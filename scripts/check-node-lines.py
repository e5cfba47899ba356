#!/usr/bin/env python3
"""Every difference between the node lines stands in one header,
nodejs/src/main/cpp/Node/NativeInterface/NiNodeLines.h, behind a name that
takes the right form on each line. Fails, with file, line and remedy, on a
node or V8 version test anywhere else (a version macro in a preprocessor
line or beside a comparison; reading NODE_MODULE_VERSION's value tests
nothing), and on a use of a V8 name that the header's "Differs between
lines: <names> -> <its own name>" rows list (such a call compiles for one
line and fails, or behaves otherwise, on another).

Usage: check-node-lines.py [source directory]   (default: the repository holding this script)
"""
import os
import re
import sys

from library_sources import code_only, report, sources

HEADER = "nodejs/src/main/cpp/Node/NativeInterface/NiNodeLines.h"
VERSION_MACRO = re.compile(r"\b(V8_(MAJOR|MINOR|BUILD|PATCH)_(VERSION|NUMBER|LEVEL)|NODE_(MAJOR|MINOR|PATCH)_VERSION|"
                           r"NODE_MODULE_VERSION|NODE_VERSION_AT_LEAST|V8_VERSION_[A-Z_]+|NAPI_VERSION)\b")
# Macros that are tests themselves.
VERSION_TEST_MACRO = re.compile(r"\b(NODE_VERSION_AT_LEAST|V8_VERSION_[A-Z_]*AT_LEAST)\b")
# A preprocessor line, or a comparison or choice (clang-format puts spaces
# around binary operators, none inside template brackets or after "->").
TESTS = re.compile(r"^\s*#|\s(<|>|<=|>=|==|!=|\?)\s|\bif\b")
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
        for number, line in enumerate(text.split("\n"), 1):
            macro = VERSION_MACRO.search(line)
            if macro and (VERSION_TEST_MACRO.search(line) or TESTS.search(line)):
                failures.append("%s:%d: tests the node line (%s) outside %s: give the difference a name there, "
                                "with the node line that needs it, and call that name here"
                                % (path, number, macro.group(1), HEADER))
            for name in sorted(set(used.findall(line))) if used else []:
                failures.append("%s:%d: %s differs between node lines: use %s from %s, which takes each line's form"
                                % (path, number, name, differing[name], HEADER))
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
