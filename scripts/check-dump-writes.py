#!/usr/bin/env python3
"""Every file the crash-dump program writes goes through its one budgeted
writer, RunFile (dumpproc/base/RunFile.h): opened below a directory's
descriptor without following a link, each byte taken from the run's budget,
discarded with its bytes given back. A pipe is written with dumpproc_sendAll
or dumpproc_sendSome, which refuse a file with a name. Two halves hold it.

The calls, read from the linked program (--program, after the build; its
libraries are compiled so that the link keeps only what it reaches), with the
file, line and inlining frames objdump gives them, in whichever library: a
function that writes or makes a file (write, fwrite, copy_file, ofstream,
apr_file_write ...: WRITERS), starts a program (system, popen, exec* ...) or
clones blocks (ioctl FICLONE*) may be called only in the writer's file and
the (file, function) rows of EXEMPT, however reached (by argument-dependent
lookup, a pointer, a header or another library's helper, whose callers in the
program are named too). A row names the callers of a function that writes
where it is told. Functions whose flags decide whether they write (open,
fopen, mmap, syscall ...) are only called, never taken by address; the text
half reads their flags. Such an address in the program's data fails naming
the program, since data has no line.

The text, read from the sources (no build needed; CTest check.dumpWrites):
- O_CREAT, O_TRUNC, O_APPEND, O_TMPFILE and MAP_SHARED wherever they stand;
- open and openat whose flags are anything but O_ constants, mmap whose flags
  are no MAP_ constants, and syscall() with a number that is no constant;
- the system calls that open, write or map (SYS_open, SYS_pwrite64, SYS_mmap
  ...), whose arguments are not read;
- fopen, fdopen, freopen, gzopen and gzdopen with a mode that writes or that
  is no string literal.
What the text allows stands in EXEMPT_TEXT with the function it stands in
and why.

Usage: check-dump-writes.py [source directory]   (default: the repository holding this script)
       check-dump-writes.py --program <linked program or shared object>
"""
import functools
import os
import re
import subprocess
import sys

from library_sources import code_only, report

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = "dumpproc"
PROGRAM_ROOT = os.path.join(PROGRAM, "src", "main", "cpp")
STAGE_ROOT = os.path.join(PROGRAM_ROOT, "dumpproc")
# The one writer, where the raw calls live (a file below its library's src/main/cpp).
WRITER = "dumpproc/base/RunFile.cpp"
REMEDY = ("write it through RunFile (dumpproc/base/RunFile.h), a pipe through dumpproc_sendAll, or add a row "
          "with its reason to %s of scripts/check-dump-writes.py")
ANYWHERE = ("*",)

# (file below its library's src/main/cpp, function whose code makes the call): (writers it may call, files besides
# its own that may call it, why). A function that writes only what it makes itself (its own stream or file) may be
# called from ANYWHERE; one that writes where its caller says (a descriptor, a stream) names its callers.
# The function is the one the call stands in, as written (an inlined helper keeps its name).
EXEMPT = {
    ("dumpproc/base/DumpProcLog.cpp", "writeLine"): (
        {"write"}, (), "the program log: the operator's log, written before a run has a budget"),
    ("dumpproc/base/DumpProcLog.cpp", "sendLine"): (
        {"write"}, (), "a child's log line, sent whole to its parent's log pipe"),
    ("dumpproc/base/DumpLog.cpp", "dumpproc_vdumpLogLine"): (
        {"fwrite"}, ANYWHERE, "the run's log lines to standard output while the run has no log file"),
    ("dumpproc/capture/DiskReservation.cpp", "writeRecord"): (
        {"pwrite"}, (), "a fixed-size record of root's ledger of the reservations of all runs, written in place"),
    ("dumpproc/settings/Storage.cpp", "replaceFile"): (
        {"renameat"}, (), "root's settings file, written through RunFile and renamed over the old"),
    ("dumpproc/settings/CommandLine.cpp", "dumpproc_printUsage"): (
        {"fwrite", "fputs", "fprintf", "__fprintf_chk"}, ("dumpproc/DumpRun.cpp",),
        "the usage text, to standard output"),
    ("dumpproc/summary/SummaryFiles.cpp", "emit"): (
        {"fwrite"}, (), "the gathered summary to standard output when it has no directory (else through RunFile)"),
    ("dumpproc/CoreMode.cpp", "dumpproc_reexec32"): (
        {"execv"}, ANYWHERE, "the program's own 32-bit build, root's file that nobody else may change"),
    ("dumpproc/capture/CoreWriter.cpp", "dumpproc_startNextCoreApp"): (
        {"execv"}, ANYWHERE, "the earlier core handler the kernel named, handed the core it would have had"),
}
# (file, function the text stands in, name the text shows): why.
EXEMPT_TEXT = {
    ("base/DumpProcLog.cpp", "openLogFile", "open"): "the program log: opened with its own flags (append, made when "
                                                     "missing)",
    ("base/DumpProcLog.cpp", "openLogFile", "O_APPEND"): "the program log's whole lines, appended by any run at once",
    ("base/DumpProcLog.cpp", "openLogFile", "O_CREAT"): "the program log, made when missing with its own mode",
    ("capture/DiskReservation.cpp", "lockGuard", "O_CREAT"): "root's ledger of the reservations of all runs, not a "
                                                             "run's bytes",
    ("settings/InstanceSlots.cpp", "openSlotFile", "O_CREAT"): "root's slot files: made empty and locked, never "
                                                               "written",
    ("privilege/CrashOwner.cpp", "readNamespaceMap", "SYS_openat"): "the namespace map reader's child reads its own "
                                                                    "uid_map: a bare clone that makes system calls "
                                                                    "only",
    ("privilege/CrashOwner.cpp", "readNamespaceMap", "SYS_write"): "the namespace map reader's child hands what it "
                                                                   "read to its parent through a pipe: a bare clone "
                                                                   "that makes system calls only",
    ("base/FileOperations.cpp", "dumpproc_openInRoot", "open"): "opens with its caller's flags, checked where written",
    ("base/FileOperations.cpp", "dumpproc_openInRoot", "openat"): "opens with its caller's flags, checked where "
                                                                  "written",
    ("base/FileOperations.cpp", "openat2Call", "SYS_openat2"): "opens with its caller's flags, checked where written",
    ("base/DumpTree.cpp", "openDirectoryNoLinks", "SYS_openat2"): "directories opened for reading (DIRECTORY_FLAGS), "
                                                                  "to walk a tree",
    ("privilege/ProcessFiles.cpp", "openBelow", "SYS_openat2"): "a crashed process's file opened as a path (O_PATH) "
                                                                "to read",
    ("DumpDirectories.cpp", "openOrMakeTrustedDirectory", "openat"): "the dump directories opened for reading (its "
                                                                     "local flags)",
}

# The functions that write or make a file, or start a program, as the program names them (demangled).
WRITERS = re.compile(
    r"(?:p?writev?(?:64)?(?:v2)?|f?truncate(?:64)?|(?:posix_)?fallocate(?:64)?|sendfile(?:64)?|copy_file_range|"
    r"(?:vm)?splice|tee|aio_write(?:64)?|lio_listio(?:64)?|msync|(?:fwrite|fputs|fputc|putc|fputws|fputwc|putwc)"
    r"(?:_unlocked)?|v?fw?printf|v?dprintf|__(?:v?f|v?d|v?fw)printf_chk|gz(?:f?write|puts|putc|printf)|creat(?:64)?|"
    r"mko?stemps?(?:64)?|tmpfile(?:64)?|(?:sym)?link(?:at)?|mknod(?:at)?|mkfifo(?:at)?|rename(?:at2?)?|"
    r"apr_file_(?:write|write_full|writev|writev_full|putc|puts|printf|copy|append|rename|link|mktemp|trunc)|"
    r"system|popen|posix_spawnp?|f?exec(?:[lv]p?e?|vpe|veat)|"
    r"std::(?:experimental::)?filesystem::(?:__cxx11::)?(?:copy|copy_file|copy_symlink|create_hard_link|"
    r"create_symlink|create_directory_symlink|rename|resize_file)\(.*|"
    r"std::basic_filebuf<.*>::open\(.*|std::__basic_file<.*>::(?:sys_)?open\(.*|"
    r"std::basic_(?:ofstream|fstream)<.*>::(?:basic_ofstream|basic_fstream|open)\(.*|"
    r"__gnu_cxx::stdio_(?:sync_)?filebuf<.*>::stdio_(?:sync_)?filebuf\(.*)")
# A file buffer opened by an input stream's constructor (inlined) reads.
READING_STREAM = re.compile(r"std::(?:basic_filebuf|__basic_file)<.*>::open\(.*")
# Functions whose flags the text reads: called where written, never taken by address.
FLAGGED = re.compile(r"(?:open|open64|openat|openat64|__open_2|__open64_2|__openat_2|__openat64_2|fopen|fopen64|"
                     r"fdopen|freopen|freopen64|gzopen|gzopen64|gzdopen|mmap|mmap64|mremap|syscall)")
# The ioctl requests of type 0x94 (FICLONE, FICLONERANGE, FIDEDUPERANGE) write a file's blocks.
CLONE_REQUEST_TYPE = 0x94


@functools.lru_cache(maxsize=None)
def place(path):
    """(library folder in the checkout, path below its src/main/cpp) of a source the debug information names, else
    None (a system header). The folder is found by its name, wherever the objects were compiled."""
    path = os.path.normpath(path).replace(os.sep, "/")
    if "/src/main/cpp/" not in path:
        return None
    head, below = path.rsplit("/src/main/cpp/", 1)
    parts = head.split("/")
    folders = ["/".join(parts[start:]) for start in range(len(parts) - 1, -1, -1)]
    return next((f for f in folders if os.path.isdir(os.path.join(SOURCE, f, "src", "main", "cpp"))), parts[-1]), below


def called(name):
    """A function's name without its result type and parameters."""
    return re.sub(r"^[\w:<>*&]+ ", "", name.split("(")[0])


def where(frame):
    _, (folder, below), number = frame
    return "%s/src/main/cpp/%s:%d" % (folder, below, number)


def short_name(name):
    """A function's name as written: no namespaces, parameters or clone suffix (a lambda's, its function's)."""
    name = re.sub(r" \[clone [^\]]*\]", "", name).replace("(anonymous namespace)", "anonymous")
    name = re.sub(r"\.(?:cold|part\.\d+|isra\.\d+|constprop\.\d+)\b.*", "", name)
    depth = 0
    for index, char in enumerate(name):
        if char in "<(":
            if char == "(" and depth == 0:
                name = name[:index]
                break
            depth += 1
        elif char in ">)":
            depth -= 1
    parts = re.split(r"::(?![^<]*>)", name)
    return re.sub(r"<.*>$", "", parts[-1]) if parts else name


LOCATION = re.compile(r"^(/[^:]*|[^\s:][^:]*):(\d+)(?: \(discriminator \d+\))?$")
INLINED = re.compile(r"^inlined by (.*):(\d+)(?: \(discriminator \d+\))? \((.*)\)$")
LABEL = re.compile(r"^[0-9a-f]+ <(.*)>:$")
FUNCTION = re.compile(r"^(\S.*)\(\):$")
INSTRUCTION = re.compile(r"^\s+[0-9a-f]+:\t(\S+)\s*(.*)$")
# A direct target ("1030 <write@plt>"), or the symbol of a slot a rip-relative operand reads ("# 3fd0 <pwrite@GLIBC>").
REFERENCE = re.compile(r"(?:^|# )[0-9a-f]+ <([^>\s+]+)>$")
REQUEST = re.compile(r"^\$0x([0-9a-f]+),%[er]si$")


def run(arguments):
    result = subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
    if result.returncode != 0:
        raise SystemExit("%s failed: %s" % (" ".join(arguments), result.stderr.strip()))
    return result.stdout


def uses(program):
    """(function, symbol referenced, is it a call, ioctl request or None, [(function, file, line)] from the innermost
    frame out) of each instruction of the program that names a function; names demangled."""
    found = []
    label, innermost, outer, block, request = None, None, [], False, None
    # objdump names a frame where it changes: the lines before an instruction
    # give the innermost function or place, or the frames it was inlined into.
    for line in run(["objdump", "-d", "-l", "--inlines", "-w", "--no-show-raw-insn", program]).split("\n"):
        match = LABEL.match(line)
        if match:
            label, innermost, outer, request = match.group(1), (match.group(1), None, 0), [], None
            continue
        if label is None or label.endswith("@plt"):
            continue
        match = FUNCTION.match(line)
        if match:
            innermost = (match.group(1), innermost[1], innermost[2])
            continue
        match = LOCATION.match(line) or INLINED.match(line)
        if match:
            outer = outer if block else []
            block = True
            if line.startswith("inlined by "):
                outer.append((match.group(3), match.group(1), int(match.group(2))))
            else:
                innermost = (innermost[0], match.group(1), int(match.group(2)))
            continue
        match = INSTRUCTION.match(line)
        if not match:
            continue
        block = False
        mnemonic, operands = match.group(1), match.group(2).strip()
        immediate = REQUEST.match(operands)
        if mnemonic.startswith("mov") and immediate:
            request = int(immediate.group(1), 16)
        target = REFERENCE.search(operands)
        call = mnemonic.startswith(("call", "j"))
        symbol = re.sub(r"@.*$", "", target.group(1)) if target and not target.group(1).startswith(".") else label
        if symbol != label:
            found.append((label, symbol, call, request, [innermost] + outer))
        # A call leaves no request behind for the next.
        request = None if mnemonic.startswith("call") else request
    names = sorted({label for label, _, _, _, _ in found} | {symbol for _, symbol, _, _, _ in found} |
                   {function for _, _, _, _, frames in found for function, _, _ in frames})
    readable = dict(zip(names, subprocess.run(["c++filt"], input="\n".join(names), stdout=subprocess.PIPE, text=True,
                                              check=True).stdout.split("\n")))
    return [(readable[label], readable[symbol], call, request,
             [(readable[function], path, number) for function, path, number in frames])
            for label, symbol, call, request, frames in found]


def data_failures(program):
    """The writers and flagged functions whose address the program's data holds (a table of functions), from its
    dynamic relocations: data has no line, so the program is named."""
    failures = []
    for line in run(["objdump", "-R", "-w", program]).split("\n"):
        fields = line.split()
        if len(fields) < 3 or fields[1] in ("R_X86_64_JUMP_SLOT", "R_X86_64_GLOB_DAT"):
            continue
        symbol = re.sub(r"@.*$", "", fields[2])
        if WRITERS.fullmatch(symbol) or FLAGGED.fullmatch(symbol):
            failures.append("%s: its data holds the address of %s, which writes or opens a file outside the one "
                            "writer: call it where written, in a function of an EXEMPT row" % (program, symbol))
    return failures


def program_failures(program):
    failures = set(data_failures(program))
    used = [(label, symbol, call, request, [(function, place(path) if path else None, number)
                                            for function, path, number in frames])
            for label, symbol, call, request, frames in uses(program)]
    defined = {}
    for label, _, _, _, frames in used:
        if frames[-1][1] and label not in defined:
            defined[label] = frames[-1][1][1]
    seen_rows = set()
    # Functions of the program's libraries (and system headers) holding a write of no row, with its place: their
    # callers in the program are named too.
    writing = {}
    for label, symbol, call, request, frames in used:
        clone = symbol == "ioctl" and (request is None or (request >> 8) & 0xff == CLONE_REQUEST_TYPE)
        reading = READING_STREAM.fullmatch(symbol) and any(f[0].startswith("std::basic_ifstream") for f in frames)
        if (WRITERS.fullmatch(symbol) and not reading) or clone:
            ours = [frame for frame in frames if frame[1]]
            if not ours:
                if frames[0][2] == 0:
                    # Without line information nothing tells whose call it is: fail closed.
                    failures.add("%s: uses %s, and the program has no line information to tell which file: build "
                                 "with -g (RelWithDebInfo or Debug)" % (label, symbol))
                writing.setdefault(label, "in %s" % label)
                continue
            _, (_, path), _ = ours[0]
            if path == WRITER:
                continue
            within = [short_name(frame[0]) for frame in ours if frame[1][1] == path]
            row = next(((path, name) for name in within if symbol in EXEMPT.get((path, name), ((),))[0]), None)
            if row:
                seen_rows.add(row)
                continue
            what = "ioctl with a request that clones a file's blocks, or one this check cannot read" if clone else \
                symbol
            failures.add("%s: calls %s, which writes a file or starts a program outside the one writer: %s"
                         % (where(ours[0]), what, REMEDY % "EXEMPT"))
            # Another library's helper inlined into the program's code: its call there is named too.
            own = next((index for index, frame in enumerate(ours) if frame[1][0] == PROGRAM), None)
            if own is None:
                writing.setdefault(label, where(ours[0]))
            elif own > 0:
                failures.add("%s: calls %s, which writes a file outside the one writer (%s)"
                             % (where(ours[own]), called(ours[own - 1][0]), where(ours[0])))
            continue
        if FLAGGED.fullmatch(symbol) and not call:
            ours = [frame for frame in frames if frame[1]]
            failures.add("%s: takes the address of %s, whose flags the text check reads only where it is called: "
                         "call it" % (where(ours[0]) if ours else label, symbol))
            continue
        # A caller of an exempt function: the function called (not inlined), then each inlined frame.
        callees = [(short_name(symbol), defined.get(symbol))] + [(f[0], f[1] and f[1][1]) for f in frames[:-1]]
        for (callee, callee_file), caller in zip(callees, frames):
            row = EXEMPT.get((callee_file, short_name(callee)))
            if row is None or not caller[1] or caller[1][1] in (callee_file,) + row[1] or row[1] == ANYWHERE:
                continue
            failures.add("%s: calls %s of %s, which writes %s: only its own file%s may call it; write through "
                         "RunFile, or name the caller in its EXEMPT row in scripts/check-dump-writes.py"
                         % (where(caller), short_name(callee), callee_file, row[2],
                            "".join(" and " + name for name in row[1])))
    # The program's callers of a writing function of its libraries, through the functions that reach it.
    pending = list(writing)
    while pending:
        callee = pending.pop()
        for label, symbol, call, _, frames in used:
            if symbol != callee or not call:
                continue
            own = [frame for frame in frames if frame[1] and frame[1][0] == PROGRAM]
            if own:
                failures.add("%s: calls %s, which writes a file outside the one writer (%s)"
                             % (where(own[0]), called(callee), writing[callee]))
            elif label not in writing:
                writing[label] = writing[callee]
                pending.append(label)
    if any(path == WRITER for path in defined.values()):
        for (path, function) in sorted(set(EXEMPT) - seen_rows):
            failures.add("scripts/check-dump-writes.py: the EXEMPT row (%s, %s) matches no call of the program: "
                         "remove it" % (path, function))
    return sorted(failures)


# The text half.
OPENS = ("open", "openat", "open64", "openat64")
STREAMS = ("fopen", "fdopen", "freopen", "gzopen", "gzdopen")
MAPS = ("mmap", "mmap64")
# The argument that holds the flags of each open and map, and the mode of each stream.
FLAGS_ARGUMENT = {"open": 1, "open64": 1, "openat": 2, "openat64": 2, "mmap": 3, "mmap64": 3}
MODE_ARGUMENT = 1
CREATING_FLAG = re.compile(r"\b(?:O_(?:CREAT|TRUNC|APPEND|TMPFILE)|MAP_SHARED(?:_VALIDATE)?)\b")
SYSTEM_CALL = re.compile(r"\b(?:SYS|__NR)_(?:open|openat|openat2|open_by_handle_at|creat|write|pwrite64|writev|"
                         r"pwritev|pwritev2|sendfile|copy_file_range|splice|vmsplice|tee|ftruncate|truncate|fallocate|"
                         r"rename|renameat|renameat2|link|linkat|symlink|symlinkat|mknod|mknodat|mmap|mremap|"
                         r"io_submit|io_uring_enter|io_uring_setup)\b")
STRING = re.compile(r'"((?:\\.|[^"\\])*)"')
STRINGS_ONLY = re.compile(r'\s*(?:"(?:\\.|[^"\\])*"\s*)+')
CALL = re.compile(r"(::|\bstd::)?\b(%s|syscall)\s*\(" % "|".join(OPENS + STREAMS + MAPS))
INCLUDE = re.compile(r"^[ \t]*#[ \t]*include[^\n]*", re.M)
NOT_A_CALL = {"return", "else", "do", "case", "throw", "co_return"}


def argument_spans(code, start):
    """The (start, end) of each top-level argument of the call whose parenthesis opens just before start."""
    depth = 0
    spans = []
    for index in range(start, len(code)):
        if code[index] in "([{":
            depth += 1
        elif code[index] in ")]}" and depth > 0:
            depth -= 1
        elif code[index] in ",)" and depth == 0:
            spans.append((start, index))
            start = index + 1
            if code[index] == ")":
                break
    return spans


def spelled_out(flags, prefix):
    """Flags written as constants of the prefix only (no variable, no number)."""
    words = re.findall(r"\w+", flags)
    return bool(words) and all(word.startswith(prefix) for word in words) and re.fullmatch(r"[\w\s|()]*", flags)


def is_declaration_or_member(text, match):
    """A method call (x.open, p->open, Image::open) or a declaration (std::unique_ptr<Image> open(...))."""
    if match.group(1):
        before = text[:match.start()]
        # "Image::open(" names a member; "::open(" and "std::fopen(" are the library's.
        return match.group(1) == "::" and re.search(r"\w$", before) is not None
    before = text[:match.start()].rstrip(" \t")
    if re.search(r"(\.|->)$", before):
        return True
    word = re.search(r"(\w+)$", before)
    return before.endswith(("*", "&", ">")) or bool(word and word.group(1) not in NOT_A_CALL)


MAY_WRITE = "which may create or write a file outside the one writer"


def text_failures_in(path):
    """(line, name, what it does) of each open, map or system call the text cannot clear."""
    with open(path, encoding="utf-8", errors="replace") as source:
        original = source.read()
    # Calls and names are looked for in code only; a stream's mode is read in text.
    text = code_only(original, literals=False)
    code = INCLUDE.sub(lambda match: " " * len(match.group(0)), code_only(original))
    found = []
    for match in CALL.finditer(code):
        name = match.group(2)
        if is_declaration_or_member(code, match):
            continue
        spans = argument_spans(code, match.end())
        argument = lambda index: text[spans[index][0]:spans[index][1]] if index < len(spans) else ""
        if name == "syscall":
            # Its number names what it does (read below); a number that is no constant is not read.
            if re.fullmatch(r"\s*(?:SYS|__NR)_\w+\s*", argument(0)):
                continue
            what = "syscall() with a number that is no SYS_ constant, %s" % MAY_WRITE
        elif name in STREAMS:
            mode = argument(MODE_ARGUMENT)
            if not STRINGS_ONLY.fullmatch(mode):
                what = "%s() opens with a mode that is no string literal, %s" % (name, MAY_WRITE)
            elif not re.search(r"[wa+]", "".join(STRING.findall(mode))):
                continue
            else:
                what = "%s() opens a stream that writes, %s" % (name, MAY_WRITE)
        else:
            # The creating flags and a shared mapping are reported by name below.
            if spelled_out(argument(FLAGS_ARGUMENT[name]), "MAP_" if name in MAPS else "O_"):
                continue
            what = "%s() with flags that are no %s constants, %s" % (name, "MAP_" if name in MAPS else "O_",
                                                                     MAY_WRITE)
        found.append((code.count("\n", 0, match.start()) + 1, name, what))
    for pattern, what in ((CREATING_FLAG, "makes an open create or write a file, or a mapping carry stores to "
                                          "one, outside the one writer"),
                          (SYSTEM_CALL, "is a system call whose arguments this check does not read, %s" % MAY_WRITE)):
        for match in pattern.finditer(code):
            found.append((code.count("\n", 0, match.start()) + 1, match.group(0), "%s %s" % (match.group(0), what)))
    return sorted(found)


# The line that begins a function's definition (the layout puts it in the first column).
DEFINITION = re.compile(r"^(?!(?:namespace|struct|class|union|enum|using|template|typedef|extern|static_assert)\b)"
                        r"[A-Za-z_][^;=]*?(~?\w+)\s*\(")


def function_at(lines, number):
    """The name of the function whose definition begins last at or above the line."""
    for line in reversed(lines[:number]):
        match = DEFINITION.match(line)
        if match:
            return match.group(1)
    return None


def text_failures(root):
    base = os.path.join(root, STAGE_ROOT)
    failures = []
    used = set()
    for directory, _, names in sorted(os.walk(os.path.join(root, PROGRAM_ROOT))):
        for name in sorted(names):
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, base).replace(os.sep, "/")
            if PROGRAM + "/" + relative == WRITER:
                continue
            with open(path, encoding="utf-8", errors="replace") as source:
                lines = code_only(source.read()).split("\n")
            for line, call, what in text_failures_in(path):
                row = (relative, function_at(lines, line), re.sub(r"\s+", "", call))
                if row in EXEMPT_TEXT:
                    used.add(row)
                    continue
                failures.append("%s:%d: %s: %s" % (os.path.normpath(os.path.join(STAGE_ROOT, relative)), line, what,
                                                   REMEDY % "EXEMPT_TEXT"))
    # Only a tree with the writer has the files the rows name.
    if os.path.isfile(os.path.join(root, PROGRAM_ROOT, WRITER)):
        for row in sorted(set(EXEMPT_TEXT) - used):
            failures.append("scripts/check-dump-writes.py: the EXEMPT_TEXT row (%s, %s, %s) matches nothing: remove it"
                            % row)
    return failures


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--program":
        return report(program_failures(sys.argv[2]))
    root = sys.argv[1] if len(sys.argv) > 1 else SOURCE
    return report(text_failures(root))


if __name__ == "__main__":
    sys.exit(main())
