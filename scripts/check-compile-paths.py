#!/usr/bin/env python3
"""Fails when a compilation of the build defines a macro that holds the
checkout's or the build folder's absolute path: the path would stand in the
object, and another checkout would compile it again instead of taking it from
ccache. Tests find their places at run time (testsupport/TestPlaces.h,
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

from library_sources import report


def target_of(path, source):
    """The target a compiled file belongs to (its CMakeFiles/<target>.dir), else the file."""
    parts = path.split(os.sep)
    for part in parts:
        if part.endswith(".dir") and "CMakeFiles" in parts:
            return "target " + part[:-len(".dir")]
    return os.path.relpath(path, source)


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
                failures.add("%s: -D%s puts the checkout's path into its objects: let the code find it at run "
                             "time (testsupport/TestPlaces.h: buildPath, sourcePath, testDataPath)"
                             % (target_of(entry["file"], source), definition))
    return report(sorted(failures))


if __name__ == "__main__":
    sys.exit(main())
