#!/usr/bin/env python3
"""Fails when a compilation of the build defines a macro that holds the
checkout's or the build folder's absolute path, and when a source or header
that the build folder holds (written by configuring, or by an earlier build)
holds one: the path would stand in the object or in what ccache hashes, and
another checkout would compile it again instead of taking it from ccache.
Tests find their places at run time (testsupport/TestPlaces.h,
testing/node/places.js), from the environment CTest gives them. A folder
reached through a symbolic link may stand in the commands as given or
resolved: both forms count.

Usage: check-compile-paths.py <build directory> [source directory]
(CTest: check.compilePaths; reads its compile_commands.json, which configuring
writes; the source directory is the checkout holding this script by default)
"""
import json
import os
import shlex
import sys

from library_sources import SKIPPED_FOLDERS, SOURCE_SUFFIXES, report

# Left out of the build folder: CMake's own, the tests' scratch, and what the
# build fetches or copies rather than writes (the further node lines'
# packages, npm's modules, Go's cache, the laid-out home).
BUILD_SKIPPED = ("CMakeFiles", "Testing", "test-tmp", "test-own-tmp", "node-lines", "test-modules", "go-cache",
                 "home") + SKIPPED_FOLDERS
REMEDY = "let the code find it at run time (testsupport/TestPlaces.h: buildPath, sourcePath, testDataPath)"


def target_of(path, source):
    """The target a compiled file belongs to (its CMakeFiles/<target>.dir), else the file."""
    parts = path.split(os.sep)
    for part in parts:
        if part.endswith(".dir") and "CMakeFiles" in parts:
            return "target " + part[:-len(".dir")]
    return os.path.relpath(path, source)


def generated_failures(build, source, roots):
    """file:line of each generated source or header of the build folder that holds a root."""
    failures = []
    for directory, subdirectories, names in os.walk(build):
        subdirectories[:] = sorted(d for d in subdirectories if d not in BUILD_SKIPPED and not d.startswith("."))
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES + (".inc", ".hh", ".cxx")):
                continue
            path = os.path.join(directory, name)
            with open(path, encoding="utf-8", errors="replace") as generated:
                for number, line in enumerate(generated, 1):
                    root = next((root for root in roots if root in line), None)
                    if root:
                        failures.append("%s:%d: holds the path %s, which puts it into the objects: name what it "
                                        "needs relative to an include folder, or %s"
                                        % (os.path.relpath(path, source), number, root, REMEDY))
    return failures


def main():
    build = sys.argv[1]
    source = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as database:
        entries = json.load(database)
    roots = sorted({form(folder) for folder in (source, build) for form in (os.path.abspath, os.path.realpath)},
                   key=len, reverse=True)
    source = os.path.abspath(source)
    failures = set()
    for entry in entries:
        arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        for index, argument in enumerate(arguments):
            definition = argument[2:] if argument.startswith("-D") else None
            if argument == "-D" and index + 1 < len(arguments):
                definition = arguments[index + 1]
            if definition and any(root in definition for root in roots):
                failures.add("%s: -D%s puts the checkout's path into its objects: %s"
                             % (target_of(entry["file"], source), definition, REMEDY))
    return report(sorted(failures) + generated_failures(build, source, roots))


if __name__ == "__main__":
    sys.exit(main())
