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

The check fails too on a bare std::mutex, std::recursive_mutex or SpinWord
variable in those folders' sources and headers: none is a capability, so
nothing it guards would be checked (util::StdMutex, util::StdRecursiveMutex and
util::CompactSpinLock are).
"""
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GCC_ONLY_FLAGS = {"-fno-gnu-unique"}
CHECK_FLAGS = ["-fsyntax-only", "-Wthread-safety", "-Werror=thread-safety", "-Wunused-result",
               "-Werror=unused-result", "-Wshadow", "-Werror=shadow", "-Wno-unknown-warning-option"]
BARE_LOCK = re.compile(r"^\s*(?:(?:static|mutable|inline|thread_local)\s+)*"
                       r"(?:std::(?:recursive_)?mutex|(?:util::)?SpinWord)\s+\w+\s*(?:=[^;]*|\{[^;]*\})?;", re.M)
# Files whose bare locks stay, with the reason; an entry that no longer
# matches fails the check so that it is removed.
BARE_LOCK_EXCEPTIONS = {
    "shared/libutil/src/main/cpp/util/SpinLock.h": "the spin lock's own word",
    "shared/libutil/src/main/cpp/util/CompactSpinLock.h": "the compact spin lock's own word",
    "dumpproc/src/main/cpp/dumpproc/CoreCapture.cpp": "a start handshake waited on with std::condition_variable",
}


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
    arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept = []
    skip_next = False
    for argument in arguments[1:]:
        if skip_next:
            skip_next = False
            continue
        if argument == "-o":
            skip_next = True
            continue
        # Warnings are this check's business alone: no other warning fails it.
        if argument.startswith("-W"):
            continue
        # Code-generation switches that only g++ knows.
        if argument in GCC_ONLY_FLAGS:
            continue
        kept.append(argument)
    return [clang] + kept + CHECK_FLAGS


def bare_lock_failures(parts):
    """The bare locks in the sources and headers below src/main/cpp folders."""
    failures = []
    for root, directories, files in os.walk(SOURCE_ROOT):
        directories[:] = [d for d in directories if not d.startswith(".") and d != "build"
                          and not d.startswith("build-")]
        if "/src/main/cpp" not in root + "/":
            continue
        for name in files:
            if not name.endswith((".h", ".hpp", ".cpp", ".cc")):
                continue
            path = os.path.join(root, name)
            relative = os.path.relpath(path, SOURCE_ROOT)
            if parts and not any(part in path for part in parts):
                continue
            with open(path, encoding="utf-8", errors="replace") as source:
                found = [m for m in BARE_LOCK.finditer(source.read())]
            if relative in BARE_LOCK_EXCEPTIONS:
                if not found:
                    failures.append("%s has no bare lock any more: remove it from BARE_LOCK_EXCEPTIONS" % relative)
                continue
            failures.extend("%s: bare lock, no capability: %s" % (relative, m.group(0).strip()) for m in found)
    return failures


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

    bare = bare_lock_failures(parts)
    for failure in bare:
        print(failure)
    failed = 0
    jobs = int(os.environ.get("KESTROVA_CHECK_JOBS", "3"))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, status, output in pool.map(run, checked):
            if status != 0:
                failed += 1
                sys.stdout.write(output)
    print("thread-safety check: %d of %d compilations failed, %d bare locks" % (failed, len(checked), len(bare)))
    return 1 if failed or bare else 0


if __name__ == "__main__":
    sys.exit(main())
