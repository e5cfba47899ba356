#!/usr/bin/env python3
"""What a test run left behind: everything in the run's own scratch folder
(TMPDIR of every test, inside the build folder); every name in a /tmp of the
run's own (--own-tmp: only the run sees it); and in a shared /tmp only the
names the project makes, never another program's files: names holding
"kestrova" and the names of the fixed /tmp paths the checkout's files write
(a test's "/tmp/javacore." + pid stands for every name that begins
"javacore.").

Usage: check-leftovers.py --source <checkout> --run-folder <folder> [--tmp /tmp] [--own-tmp] [--owner <uid>]
                          < names before the run
(scripts/test.sh, at its end, given the run's own /tmp where it has one;
standard input lists that folder's names as the run began, one a line).
--owner: in a shared /tmp, only names of that owner count (a run that is not
root makes no file of another user's).
Prints one line per leftover and exits with 1 when there is any.
"""
import argparse
import os
import re
import subprocess
import sys

# A fixed path below /tmp as the sources write it: its first name, and
# whether the text goes on at run time ("/tmp/hs_error_dumps-" + pid).
FIXED_PATH = re.compile(r"""/tmp/([A-Za-z0-9._+-]+)(["'`]\s*\+|\$\{|)""")
TEXT_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".js", ".mjs", ".cjs", ".py", ".sh", ".txt", ".cmake")


def source_files(root):
    """The checkout's files that may hold a path: git's tracked ones, else every file below root."""
    try:
        top = subprocess.run(["git", "-C", root, "rev-parse", "--show-toplevel"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, check=True, text=True).stdout.strip()
        if os.path.realpath(top) != os.path.realpath(root):
            raise OSError("not the top of a checkout")
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, check=True).stdout.decode().split("\0")
    except (OSError, subprocess.CalledProcessError):
        listed = [os.path.relpath(os.path.join(folder, name), root)
                  for folder, _, names in os.walk(root) for name in names]
    return [path for path in listed if path.endswith(TEXT_SUFFIXES) or os.path.basename(path) == "CMakeLists.txt"]


def fixed_names(root):
    """(exact names, name beginnings) of the fixed /tmp paths in the checkout's files."""
    exact, beginnings = set(), set()
    for path in source_files(root):
        try:
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                text = source.read()
        except OSError:
            continue
        for match in FIXED_PATH.finditer(text):
            name = match.group(1)
            if "XXXXXX" in name:
                # A mkdtemp pattern: its stem.
                beginnings.add(name[:name.index("XXXXXX")])
            elif match.group(2):
                beginnings.add(name)
            else:
                exact.add(name)
    return exact, beginnings


def project_name(name, exact, beginnings):
    return "kestrova" in name.lower() or name in exact or any(name.startswith(b) for b in beginnings if b)


def owner_of(path):
    try:
        return os.lstat(path).st_uid
    except OSError:
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--run-folder", required=True)
    parser.add_argument("--tmp", default="/tmp")
    parser.add_argument("--own-tmp", action="store_true")
    parser.add_argument("--owner", type=int)
    arguments = parser.parse_args()
    before = set(line for line in sys.stdin.read().split("\n") if line)
    failed = False
    if os.path.isdir(arguments.run_folder):
        for name in sorted(os.listdir(arguments.run_folder)):
            print("%s: left in the run's scratch folder: make scratch through testsupport::ScratchDirectory "
                  "(fuzz/support/ScratchDirectory.h, testing/node/scratch.js), which removes it"
                  % os.path.join(arguments.run_folder, name))
            failed = True
    exact, beginnings = fixed_names(arguments.source)
    for name in sorted(set(os.listdir(arguments.tmp)) - before):
        if not arguments.own_tmp and arguments.owner is not None and owner_of(os.path.join(arguments.tmp, name)) not in (
                None, arguments.owner):
            continue
        if arguments.own_tmp or project_name(name, exact, beginnings):
            print("%s: left in %s by the run: make scratch below TMPDIR through testsupport::ScratchDirectory "
                  "(fuzz/support/ScratchDirectory.h, testing/node/scratch.js), never at a fixed path"
                  % (os.path.join(arguments.tmp, name), arguments.tmp))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
