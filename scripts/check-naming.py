#!/usr/bin/env python3
"""Runs clang-tidy's naming rule (.clang-tidy: private and protected data
members end in an underscore) over every compilation of this repository's
sources in a configured and built build directory, in parallel, and fails
on any member it reports.

Usage: check-naming.py <build directory> [clang-tidy [path part...]]
The build directory's compile_commands.json gives each file's flags (unity
batches are checked whole, as the build compiles them); headers below
src/main/cpp and test folders are checked where they are included. With path
parts, only the compilations whose file path contains one (a unity batch's
path names its target, such as kestrova_util.dir).
KESTROVA_CHECK_JOBS sets the clang-tidy processes (default: the cores).
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys

from clang_arguments import clang_arguments

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FINDING = re.compile(r"^(/\S+?):(\d+):(\d+): (warning|error): (.*)$")


def is_ours(entry, build):
    """A unity batch of our sources, or one of our sources; not generated code."""
    path = os.path.join(entry["directory"], entry["file"])
    if "/Unity/unity_" in path:
        return True
    return path.startswith(os.path.join(SOURCE_ROOT, "")) and not path.startswith(os.path.join(build, ""))


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    tidy = sys.argv[2] if len(sys.argv) > 2 else "clang-tidy"
    parts = sys.argv[3:]
    with open(os.path.join(build, "compile_commands.json")) as database:
        entries = [e for e in json.load(database)
                   if is_ours(e, build) and (not parts or any(part in e["file"] for part in parts))]
    if not entries:
        print("no compilations in " + build, file=sys.stderr)
        return 2

    def run(entry):
        command = [tidy, "--quiet", "--config-file=" + os.path.join(SOURCE_ROOT, ".clang-tidy"),
                   "--warnings-as-errors=*", entry["file"], "--"]
        command += clang_arguments(entry, with_source=False) + ["-w"]
        result = subprocess.run(command, cwd=entry["directory"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)
        return result.returncode, result.stdout

    findings = set()
    failed = 0
    jobs = int(os.environ.get("KESTROVA_CHECK_JOBS", str(os.cpu_count() or 2)))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for status, output in pool.map(run, entries):
            lines = [line for line in output.splitlines() if FINDING.match(line)]
            if status != 0 and not lines:
                failed += 1
                sys.stdout.write(output)
            # A header's finding comes once per compilation that includes it.
            findings.update(os.path.relpath(line, SOURCE_ROOT) if line.startswith(SOURCE_ROOT) else line
                            for line in lines)
    for finding in sorted(findings):
        print(finding)
    print("naming check: %d findings, %d of %d compilations failed" % (len(findings), failed, len(entries)))
    return 1 if findings or failed else 0


if __name__ == "__main__":
    sys.exit(main())
