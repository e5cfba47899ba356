#!/usr/bin/env python3
"""Compiles every library source of a configured build with clang++ and
-Wthread-safety as errors (syntax only, no objects), so that an access to a
field outside the lock that guards it fails the check.

Usage: check-thread-safety.py <build directory> [clang++ [path part...]]
The build directory's compile_commands.json gives each file's flags; only
sources below a src/main/cpp folder of this repository are checked (only
those whose path contains one of the parts, when given). In a unity build a
batch is checked as the build compiles it, whole, when it holds such a source. The build runs it
once per library, with that library's source folder as the part
(cmake/KestrovaBuild.cmake); KESTROVA_CHECK_JOBS sets the clang processes.

What the text alone shows (bare locks, std and Boost opened by a
using-directive or an alias, private guards, unnamed locks) is
scripts/check-locks.py, which runs before the build.
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys

from clang_arguments import clang_arguments

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHECK_FLAGS = ["-fsyntax-only", "-Wthread-safety", "-Werror=thread-safety", "-Wunused-result",
               "-Werror=unused-result", "-Wshadow", "-Werror=shadow", "-Wno-unknown-warning-option"]
UNITY_INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)


def compiled_sources(entry):
    """The sources one compilation covers: the files a unity batch includes, or the file itself."""
    path = os.path.join(entry["directory"], entry["file"])
    if os.path.basename(os.path.dirname(path)) == "Unity" and os.path.basename(path).startswith("unity_"):
        with open(path, encoding="utf-8") as batch:
            return UNITY_INCLUDE.findall(batch.read())
    return [path]


def is_checked(source, library_root, parts):
    return (source.startswith(library_root) and "/src/main/cpp/" in source and source.endswith((".cpp", ".cc"))
            and (not parts or any(part in source for part in parts)))


def clang_command(entry, clang):
    return [clang] + clang_arguments(entry) + CHECK_FLAGS


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = sys.argv[1]
    clang = sys.argv[2] if len(sys.argv) > 2 else "clang++"
    parts = sys.argv[3:]
    with open(os.path.join(build, "compile_commands.json")) as database:
        entries = json.load(database)
    library_root = os.path.join(SOURCE_ROOT, "")
    checked = [e for e in entries
               if any(is_checked(source, library_root, parts) for source in compiled_sources(e))]
    if not checked:
        print("no library sources in " + build, file=sys.stderr)
        return 2

    def run(entry):
        result = subprocess.run(clang_command(entry, clang), cwd=entry["directory"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return entry["file"], result.returncode, result.stdout

    failed = 0
    jobs = int(os.environ.get("KESTROVA_CHECK_JOBS", "3"))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, status, output in pool.map(run, checked):
            if status != 0:
                failed += 1
                sys.stdout.write(output)
    print("thread-safety check: %d of %d compilations failed" % (failed, len(checked)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
