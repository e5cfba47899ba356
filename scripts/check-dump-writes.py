#!/usr/bin/env python3
"""Every file the crash-dump program writes goes through its one budgeted
writer, RunFile (dumpproc/base/RunFile.h): opened below a directory's
descriptor without following a link, each byte taken from the run's budget,
discarded with its bytes given back. Elsewhere in dumpproc/ this check fails
on what creates or writes a file, or may:
- the raw writes (write, pwrite, writev, ftruncate, fallocate, sendfile,
  copy_file_range, splice, gzwrite ...) and the calls that make a file or
  move one in (creat, mkstemp, tmpfile, symlink, link, rename ...);
- the filesystem library's writers (std::filesystem::copy_file, copy, rename
  ...; check.locks refuses the aliases and using-directives that would
  shorten their names);
- O_CREAT, O_TRUNC, O_APPEND and O_TMPFILE wherever they stand (in an open's
  arguments or in a constant or variable of flags handed on);
- open and openat whose flags are anything but O_ constants (a variable:
  what it holds is not read here), and the system calls that open (SYS_open,
  SYS_openat, SYS_openat2 ...), whose flags are not read either;
- fopen, fdopen, freopen, gzopen and gzdopen with a mode that writes or that
  is no string literal;
- the file streams std::ofstream and std::fstream (and their wide and basic_
  forms).
Standard output and memory streams stay free: a stream reaches a file only
through one of the opens above. A pipe is written with dumpproc_sendAll or
dumpproc_sendSome, which refuse a file with a name. The files that are no
run's bytes (the program log, root's own records) stand in EXCEPTIONS with
how many such calls the file holds and why: a further call fails, and so
does a row that matches fewer.

Usage: check-dump-writes.py [source directory]   (default: the repository holding this script)
"""
import os
import re
import sys

from library_sources import code_only, report

STAGE_ROOT = os.path.join("dumpproc", "src", "main", "cpp", "dumpproc")
# The one writer, where the raw calls live.
WRITER = "base/RunFile.cpp"
REMEDY = ("write it through RunFile (dumpproc/base/RunFile.h), a pipe through dumpproc_sendAll, or add a row "
          "with its reason to EXCEPTIONS of scripts/check-dump-writes.py")

# (file below dumpproc/src/main/cpp/dumpproc, call): (how many, why they do not go through RunFile).
EXCEPTIONS = {
    ("base/DumpProcLog.cpp", "open"): (3, "the program log: the operator's log, written before a run has a budget"),
    ("base/DumpProcLog.cpp", "O_APPEND"): (1, "the program log's whole lines, appended by any run at once"),
    ("base/DumpProcLog.cpp", "O_CREAT"): (1, "the program log, made when missing with its own mode"),
    ("base/DumpProcLog.cpp", "write"): (2, "the program log's whole lines, appended by any run at once"),
    ("capture/DiskReservation.cpp", "O_CREAT"): (1, "root's ledger of the reservations of all runs, not a run's bytes"),
    ("capture/DiskReservation.cpp", "pwrite"): (1, "a fixed-size record of root's ledger, written in place"),
    ("settings/InstanceSlots.cpp", "O_CREAT"): (1, "root's slot files: made empty and locked, never written"),
    ("settings/Storage.cpp", "renameat"): (1, "root's settings file, written through RunFile and renamed over the old"),
    ("privilege/CrashOwner.cpp", "SYS_openat"): (1, "the namespace map reader's child reads its own uid_map: a bare "
                                                    "clone that makes system calls only"),
    ("base/FileOperations.cpp", "open"): (1, "dumpproc_openInRoot opens with its caller's flags, checked where written"),
    ("base/FileOperations.cpp", "openat"): (1, "dumpproc_openInRoot opens with its caller's flags, checked where "
                                               "written"),
    ("base/FileOperations.cpp", "SYS_openat2"): (1, "dumpproc_openInRoot opens with its caller's flags, checked "
                                                    "where written"),
    ("base/DumpTree.cpp", "SYS_openat2"): (1, "directories opened for reading (DIRECTORY_FLAGS), to walk a tree"),
    ("privilege/ProcessFiles.cpp", "SYS_openat2"): (1, "a crashed process's file opened as a path (O_PATH) to read"),
    ("DumpDirectories.cpp", "openat"): (2, "the dump directories opened for reading (its local flags)"),
}

RAW = ("write", "pwrite", "pwrite64", "writev", "pwritev", "pwritev2", "ftruncate", "truncate", "fallocate",
       "posix_fallocate", "sendfile", "copy_file_range", "splice", "vmsplice", "gzwrite", "gzputs", "gzputc",
       "gzprintf", "creat", "mkstemp", "mkostemp", "mkstemps", "tmpfile", "symlink", "symlinkat", "link", "linkat",
       "mknod", "mknodat", "rename", "renameat", "renameat2")
OPENS = ("open", "openat", "open64", "openat64")
STREAMS = ("fopen", "fdopen", "freopen", "gzopen", "gzdopen")
# The argument that holds the flags of each open, and the mode of each stream.
FLAGS_ARGUMENT = {"open": 1, "open64": 1, "openat": 2, "openat64": 2}
MODE_ARGUMENT = 1
CREATING_FLAG = re.compile(r"\bO_(?:CREAT|TRUNC|APPEND|TMPFILE)\b")
SYSTEM_OPEN = re.compile(r"\b(?:SYS|__NR)_(?:open|openat|openat2|open_by_handle_at|creat)\b")
FILE_STREAM = re.compile(r"\b(?:basic_|w)?o?fstream\b")
FILESYSTEM_WRITER = re.compile(r"\bstd\s*::\s*filesystem\s*::\s*(?:copy|copy_file|copy_symlink|create_hard_link|"
                               r"create_symlink|create_directory_symlink|rename|resize_file)\b")
STRING = re.compile(r'"((?:\\.|[^"\\])*)"')
STRINGS_ONLY = re.compile(r'\s*(?:"(?:\\.|[^"\\])*"\s*)+')
CALL = re.compile(r"(::|\bstd::)?\b(%s)\s*\(" % "|".join(RAW + OPENS + STREAMS))
INCLUDE = re.compile(r"^[ \t]*#[ \t]*include[^\n]*", re.M)
NOT_A_CALL = {"return", "else", "do", "case", "throw", "co_return"}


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


def argument_spans(code, start, end):
    """The (start, end) of each top-level argument of code[start:end], whose literals are blanked."""
    depth = 0
    spans = []
    for index in range(start, end):
        if code[index] in "([{":
            depth += 1
        elif code[index] in ")]}":
            depth -= 1
        elif code[index] == "," and depth == 0:
            spans.append((start, index))
            start = index + 1
    return spans + [(start, end)]


def spelled_out(flags):
    """Flags written as O_ constants only (no variable, no number)."""
    words = re.findall(r"\w+", flags)
    return bool(words) and all(word.startswith("O_") for word in words) and re.fullmatch(r"[\w\s|()]*", flags)


def is_declaration_or_member(text, match):
    """A method call (x.write, p->write, RunFile::write) or a declaration (int64_t write(...),
    std::unique_ptr<Image> open(...))."""
    if match.group(1):
        before = text[:match.start()]
        # "RunFile::write(" names a member; "::write(" and "std::fprintf(" are the library's.
        return match.group(1) == "::" and re.search(r"\w$", before) is not None
    before = text[:match.start()].rstrip(" \t")
    if re.search(r"(\.|->)$", before):
        return True
    word = re.search(r"(\w+)$", before)
    if before.endswith(("*", "&", ">")) or (word and word.group(1) not in NOT_A_CALL):
        return True
    return False


WRITES = "creates or writes a file outside the one writer"
UNREAD_FLAGS = "opens with flags that are no O_ constants, which may create or write a file outside the one writer"


def failures_in(path, relative):
    """(line, name, what it does) of each write or open outside the writer."""
    with open(path, encoding="utf-8") as source:
        original = source.read()
    # Calls and names are looked for in code only; a stream's mode is read in text.
    text = code_only(original, literals=False)
    code = INCLUDE.sub(lambda match: " " * len(match.group(0)), code_only(original))
    found = []
    for match in CALL.finditer(code):
        name = match.group(2)
        if is_declaration_or_member(code, match):
            continue
        end = match.end() + len(arguments(code, match.end()))
        spans = argument_spans(code, match.end(), end)
        argument = lambda index: text[spans[index][0]:spans[index][1]] if index < len(spans) else ""
        what = "%s() %s" % (name, WRITES)
        if name in OPENS:
            # The creating flags are reported by name below.
            if spelled_out(argument(FLAGS_ARGUMENT[name])):
                continue
            what = "%s() %s" % (name, UNREAD_FLAGS)
        elif name in STREAMS:
            mode = argument(MODE_ARGUMENT)
            if not STRINGS_ONLY.fullmatch(mode):
                what = "%s() opens with a mode that is no string literal, which may write a file outside the one " \
                       "writer" % name
            elif not re.search(r"[wa+]", "".join(STRING.findall(mode))):
                continue
        # Unqualified, write is the system call only with its three arguments
        # (a writer's own write takes two).
        elif name == "write" and not match.group(1) and len(spans) < 3:
            continue
        found.append((code.count("\n", 0, match.start()) + 1, name, what))
    for pattern, what in ((CREATING_FLAG, "makes an open create or write a file outside the one writer"),
                          (SYSTEM_OPEN, "opens with flags this check does not read (a system call's), which may "
                                        "create or write a file outside the one writer"), (FILE_STREAM, WRITES),
                          (FILESYSTEM_WRITER, WRITES)):
        for match in pattern.finditer(code):
            found.append((code.count("\n", 0, match.start()) + 1, match.group(0), "%s %s" % (match.group(0), what)))
    return sorted(found)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    base = os.path.join(root, STAGE_ROOT)
    failures = []
    used = {}
    for directory, _, names in sorted(os.walk(base)):
        for name in sorted(names):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, base).replace(os.sep, "/")
            if relative == WRITER:
                continue
            for line, name, what in failures_in(path, relative):
                row = (relative, re.sub(r"\s+", "", name))
                used[row] = used.get(row, 0) + 1
                if used[row] <= EXCEPTIONS.get(row, (0, ""))[0]:
                    continue
                if row in EXCEPTIONS:
                    what += " (the file's EXCEPTIONS row counts %d)" % EXCEPTIONS[row][0]
                failures.append("%s:%d: %s: %s" % (os.path.join(STAGE_ROOT, relative), line, what, REMEDY))
    # Only a tree with the writer has the files the rows name.
    if os.path.isfile(os.path.join(base, WRITER)):
        for (relative, call), (count, _) in sorted(EXCEPTIONS.items()):
            if used.get((relative, call), 0) < count:
                failures.append("scripts/check-dump-writes.py: EXCEPTIONS row (%s, %s) names %d calls, the file "
                                "holds %d: correct its count or remove it"
                                % (relative, call, count, used.get((relative, call), 0)))
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
