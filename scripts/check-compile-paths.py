#!/usr/bin/env python3
"""Fails when a compilation of the build defines a macro that holds the
checkout's or the build folder's absolute path, or a folder beside the
checkout, and when a file that the build folder holds (written by
configuring, or by an earlier build; whatever its suffix or folder, since any
file may be included) holds the checkout's or the build's path: the path
would stand in the object or in what ccache hashes, and another checkout
would compile it again instead of taking it from ccache. Tests find their
places at run time (testsupport/TestPlaces.h, testing/node/places.js), from
the environment CTest gives them. A folder reached through a symbolic link
may stand in the commands as given or resolved: both forms count.

Usage: check-compile-paths.py <build directory> [source directory]
(CTest: check.compilePaths; reads its compile_commands.json, which configuring
writes; the source directory is the checkout holding this script by default)
"""
import fnmatch
import glob
import json
import os
import shlex
import sys

from library_sources import report

# Left out of the build folder: CMake's and Ninja's own files (its unity
# batches include the sources by their paths), the tests' scratch, and what the
# build fetches or copies rather than writes: the further node lines' packages,
# npm's modules, Go's cache, and the files installed into the laid-out home
# (those its install manifests list). A file written there is read as anywhere.
CMAKE_OWN = ("CMakeFiles", "Testing", ".ninja_log", ".ninja_deps", "build.ninja", "rules.ninja", "CMakeCache.txt",
             "compile_commands.json")
CMAKE_OWN_SUFFIXES = (".cmake",)
FETCHED = ("test-tmp", "test-own-tmp", "node-lines/*/bin", "node-lines/*/include", "test-modules/*/node_modules",
           "go-cache")
REMEDY = "let the code find it at run time (testsupport/TestPlaces.h: buildPath, sourcePath, testDataPath)"


def target_of(path, source):
    """The target a compiled file belongs to (its CMakeFiles/<target>.dir), else the file."""
    parts = path.split(os.sep)
    for part in parts:
        if part.endswith(".dir") and "CMakeFiles" in parts:
            return "target " + part[:-len(".dir")]
    return os.path.relpath(path, source)


def installed(build):
    """The files the install manifests of the build list (copies laid out in its home)."""
    files = set()
    for manifest in glob.glob(os.path.join(build, "install_manifest*.txt")):
        with open(manifest, encoding="utf-8", errors="replace") as listed:
            files.update(os.path.realpath(line.strip()) for line in listed if line.strip())
    return files


def generated_failures(build, source, roots):
    """file:line of each text file of the build folder that holds a root."""
    failures = []
    copies = installed(build)
    for directory, subdirectories, names in os.walk(build):
        below = os.path.relpath(directory, build)
        subdirectories[:] = sorted(d for d in subdirectories if d not in CMAKE_OWN and not any(
            fnmatch.fnmatch(os.path.normpath(os.path.join(below, d)), pattern) for pattern in FETCHED))
        for name in sorted(names):
            path = os.path.join(directory, name)
            if name in CMAKE_OWN or name.endswith(CMAKE_OWN_SUFFIXES) or (below == "." and name.startswith(
                    "install_manifest")) or os.path.realpath(path) in copies or not os.path.isfile(path):
                continue
            with open(path, "rb") as generated:
                text = generated.read(8192)
                # Objects, programs and archives hold the paths of their debug information.
                if b"\0" in text:
                    continue
                text += generated.read()
            for number, line in enumerate(text.decode("utf-8", "replace").split("\n"), 1):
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
    # A folder beside the checkout (its parent's, but for the root folder's).
    beside = sorted({os.path.dirname(form(source).rstrip(os.sep)) + os.sep
                     for form in (os.path.abspath, os.path.realpath)} - {os.sep}, key=len, reverse=True)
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
            elif definition and any(folder in definition for folder in beside):
                failures.add("%s: -D%s names a folder beside the checkout, which puts its place into the objects: "
                             "%s" % (target_of(entry["file"], source), definition, REMEDY))
    return report(sorted(failures) + generated_failures(build, source, roots))


if __name__ == "__main__":
    sys.exit(main())
