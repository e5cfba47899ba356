#!/usr/bin/env python3
"""Every file the crash-dump program writes goes through its one budgeted
writer, RunFile (dumpproc/base/RunFile.h): opened below a directory's
descriptor without following a link, each byte taken from the run's budget,
discarded with its bytes given back. Elsewhere in dumpproc/ this check fails
on a call that creates or writes a file:
- the raw writes (write, pwrite, writev, ftruncate, fallocate, sendfile,
  copy_file_range, splice, gzwrite ...) and the calls that make a file
  (creat, mkstemp, tmpfile, symlink, link ...);
- open and openat with O_CREAT, O_TRUNC, O_APPEND or O_TMPFILE;
- fopen, fdopen, freopen, gzopen and gzdopen with a mode that writes.
Standard output and memory streams stay free: a stream reaches a file only
through one of the opens above. A pipe is written with dumpproc_sendAll or
dumpproc_sendSome, which refuse a file with a name. The files that are no
run's bytes (the program log, root's own records) stand in EXCEPTIONS with
their reason; a row that no longer matches fails too.

Usage: check-dump-writes.py [source directory]   (default: the repository holding this script)
"""
import os
import re
import sys

STAGE_ROOT = os.path.join("dumpproc", "src", "main", "cpp", "dumpproc")
# The one writer, where the raw calls live.
WRITER = "base/RunFile.cpp"
REMEDY = ("write it through RunFile (dumpproc/base/RunFile.h), a pipe through dumpproc_sendAll, or add a row "
          "with its reason to EXCEPTIONS of scripts/check-dump-writes.py")

# (file below dumpproc/src/main/cpp/dumpproc, call): why it does not go through RunFile.
EXCEPTIONS = {
    ("base/DumpProcLog.cpp", "open"): "the program log: the operator's log, written before a run has a budget",
    ("base/DumpProcLog.cpp", "write"): "the program log's whole lines, appended by any run at once",
    ("capture/DiskReservation.cpp", "open"): "root's ledger of the reservations of all runs, not a run's bytes",
    ("capture/DiskReservation.cpp", "pwrite"): "a fixed-size record of root's ledger, written in place",
    ("settings/InstanceSlots.cpp", "openat"): "root's slot files: made empty and locked, never written",
}

RAW = ("write", "pwrite", "pwrite64", "writev", "pwritev", "pwritev2", "ftruncate", "truncate", "fallocate",
       "posix_fallocate", "sendfile", "copy_file_range", "splice", "vmsplice", "gzwrite", "gzputs", "gzputc",
       "gzprintf", "creat", "mkstemp", "mkostemp", "mkstemps", "tmpfile", "symlink", "symlinkat", "link", "linkat",
       "mknod", "mknodat")
OPENS = ("open", "openat", "open64", "openat64")
STREAMS = ("fopen", "fdopen", "freopen", "gzopen", "gzdopen")
CREATING_FLAGS = re.compile(r"\bO_(CREAT|TRUNC|APPEND|TMPFILE)\b")
STRING = re.compile(r'"((?:\\.|[^"\\])*)"')
CALL = re.compile(r"(::|\bstd::)?\b(%s)\s*\(" % "|".join(RAW + OPENS + STREAMS))
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
NOT_A_CALL = {"return", "else", "do", "case", "throw", "co_return"}


def blank_comments(text):
    """The text with comments replaced by spaces (lines keep their numbers)."""
    return COMMENT.sub(lambda match: re.sub(r"[^\n]", " ", match.group(0)), text)


def arguments(text, start):
    """The text from start (just after the parenthesis) to the matching one."""
    depth = 0
    for index in range(start, len(text)):
        if text[index] == "(":
            depth += 1
        elif text[index] == ")":
            if depth == 0:
                return text[start:index]
            depth -= 1
    return text[start:]


def top_level_commas(args):
    depth = 0
    commas = 0
    for char in STRING.sub('""', args):
        if char in "([{":
            depth += 1
        elif char in ")]}":
            depth -= 1
        elif char == "," and depth == 0:
            commas += 1
    return commas


def is_declaration_or_member(text, match):
    """A method call (x.write, p->write, RunFile::write) or a declaration (int64_t write(...))."""
    if match.group(1):
        before = text[:match.start()]
        # "RunFile::write(" names a member; "::write(" and "std::fprintf(" are the library's.
        return match.group(1) == "::" and re.search(r"\w$", before) is not None
    before = text[:match.start()].rstrip(" \t")
    if re.search(r"(\.|->)$", before):
        return True
    word = re.search(r"(\w+)$", before)
    if before.endswith(("*", "&")) or (word and word.group(1) not in NOT_A_CALL):
        return True
    return False


def failures_in(path, relative):
    with open(path, encoding="utf-8") as source:
        text = blank_comments(source.read())
    found = []
    for match in CALL.finditer(text):
        name = match.group(2)
        if is_declaration_or_member(text, match):
            continue
        args = arguments(text, match.end())
        if name in OPENS and not CREATING_FLAGS.search(args):
            continue
        # The mode is the last text argument.
        modes = STRING.findall(args)
        if name in STREAMS and not (modes and re.search(r"[wa+]", modes[-1])):
            continue
        # Unqualified, write is the system call only with its three arguments
        # (a writer's own write takes two).
        if name == "write" and not match.group(1) and top_level_commas(args) < 2:
            continue
        line = text.count("\n", 0, match.start()) + 1
        found.append((line, name))
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    base = os.path.join(root, STAGE_ROOT)
    failures = []
    used = set()
    for directory, _, names in sorted(os.walk(base)):
        for name in sorted(names):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, base).replace(os.sep, "/")
            if relative == WRITER:
                continue
            for line, call in failures_in(path, relative):
                if (relative, call) in EXCEPTIONS:
                    used.add((relative, call))
                    continue
                failures.append("%s:%d: %s() creates or writes a file outside the one writer: %s"
                                % (os.path.join(STAGE_ROOT, relative), line, call, REMEDY))
    # Only a tree with the writer has the files the rows name.
    if os.path.isfile(os.path.join(base, WRITER)):
        for (relative, call), reason in sorted(EXCEPTIONS.items()):
            if (relative, call) not in used:
                failures.append("scripts/check-dump-writes.py: EXCEPTIONS row (%s, %s) matches no call any more: "
                                "remove it" % (relative, call))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
