#!/usr/bin/env python3
"""Every file the crash-dump program writes goes through its one budgeted
writer, RunFile (dumpproc/base/RunFile.h): opened below a directory's
descriptor without following a link, each byte taken from the run's budget,
discarded with its bytes given back. A pipe is written with dumpproc_sendAll
or dumpproc_sendSome, which refuse a file with a name. Two halves hold it.

The calls, read from the built objects (--objects: the program's library and
its own objects, after the build; objdump gives each call's file, line and the
functions it was inlined from). Outside the writer's file a use of a function
that writes or makes a file fails (write, pwrite, fwrite, fprintf, dprintf,
copy_file_range, rename, std::filesystem::copy_file, std::filebuf::open,
std::ofstream ...: WRITERS), whatever its spelling: found by argument-dependent
lookup, through a pointer, in a header of any suffix. The few functions that
write what is no run's bytes (the program log, root's own records) stand in
EXEMPT with why; they are called only from their own file or the callers the
row names, so a helper of theirs lent to another file fails too. Functions
whose flags decide whether they write (open, fopen, mmap, syscall ...) may
only be called, never taken by address: the text half reads their flags. An
address of either kind in an object's data (a table of functions) fails naming
the object, since data has no line.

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
       check-dump-writes.py --objects <archive or object>...
"""
import concurrent.futures
import os
import re
import subprocess
import sys

from library_sources import code_only, report

PROGRAM_ROOT = os.path.join("dumpproc", "src", "main", "cpp")
STAGE_ROOT = os.path.join(PROGRAM_ROOT, "dumpproc")
# The one writer, where the raw calls live (files below STAGE_ROOT).
WRITER = "base/RunFile.cpp"
REMEDY = ("write it through RunFile (dumpproc/base/RunFile.h), a pipe through dumpproc_sendAll, or add a row "
          "with its reason to %s of scripts/check-dump-writes.py")
ANYWHERE = ("*",)

# (file, function whose code makes the call): (writers it may call, files besides its own that may call it, why).
# A function that writes only what it makes itself (its own stream or file) may be called from ANYWHERE; one
# that writes where its caller says (a descriptor, a stream) names its callers.
# The function is the one the call stands in, as written (an inlined helper keeps its name).
EXEMPT = {
    ("base/DumpProcLog.cpp", "writeLine"): (
        {"write"}, (), "the program log: the operator's log, written before a run has a budget"),
    ("base/DumpProcLog.cpp", "sendLine"): ({"write"}, (), "a child's log line, sent whole to its parent's log pipe"),
    ("base/DumpLog.cpp", "dumpproc_vdumpLogLine"): (
        {"fwrite"}, ANYWHERE, "the run's log lines to standard output while the run has no log file"),
    ("capture/DiskReservation.cpp", "writeRecord"): (
        {"pwrite"}, (), "a fixed-size record of root's ledger of the reservations of all runs, written in place"),
    ("settings/Storage.cpp", "replaceFile"): (
        {"renameat"}, (), "root's settings file, written through RunFile and renamed over the old"),
    ("settings/CommandLine.cpp", "dumpproc_printUsage"): (
        {"fwrite", "fputs", "fprintf", "__fprintf_chk"}, ("DumpRun.cpp",), "the usage text, to standard output"),
    ("summary/SummaryFiles.cpp", "line"): (
        {"fprintf", "__fprintf_chk"}, (), "the summary's lines, gathered in a memory stream (SummaryText)"),
    ("summary/SummaryFiles.cpp", "dumpproc_writeSummary"): (
        {"fprintf", "__fprintf_chk"}, ANYWHERE, "the summary's lines, gathered in a memory stream (SummaryText)"),
    ("summary/SummaryFiles.cpp", "dumpproc_writeCrashReportSummary"): (
        {"fprintf", "__fprintf_chk"}, ANYWHERE, "the summary's lines, gathered in a memory stream (SummaryText)"),
    ("summary/SummaryFiles.cpp", "emit"): (
        {"fwrite"}, (), "the gathered summary to standard output when it has no directory (else through RunFile)"),
    ("InProcStoreDump.cpp", "dumpproc_writeInprocText"): (
        {"fprintf", "__fprintf_chk"}, (), "the store's text, gathered in a memory stream and written through RunFile"),
    ("InProcStoreDump.cpp", "dumpproc_dumpInprocBinary"): (
        {"fwrite"}, ANYWHERE, "the store's bytes, gathered in a memory stream and written through RunFile"),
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

# The functions that write or make a file, as the objects name them (demangled).
WRITERS = re.compile(
    r"(?:write|pwrite|pwrite64|writev|pwritev|pwritev64|pwritev2|pwritev64v2|ftruncate|ftruncate64|truncate|"
    r"truncate64|fallocate|fallocate64|posix_fallocate|posix_fallocate64|sendfile|sendfile64|copy_file_range|splice|"
    r"vmsplice|tee|aio_write|aio_write64|lio_listio|lio_listio64|msync|fwrite|fwrite_unlocked|fputs|fputs_unlocked|"
    r"fputc|fputc_unlocked|putc|putc_unlocked|fputws|fputwc|putwc|fprintf|vfprintf|fwprintf|vfwprintf|"
    r"__(?:v?f|v?d|v?fw)printf_chk|dprintf|vdprintf|gzwrite|gzfwrite|gzputs|gzputc|gzprintf|creat|"
    r"creat64|mkstemp|mkstemp64|mkostemp|mkostemp64|mkstemps|mkstemps64|mkostemps|mkostemps64|tmpfile|tmpfile64|"
    r"symlink|symlinkat|link|linkat|mknod|mknodat|mkfifo|mkfifoat|rename|renameat|renameat2|"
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


def program_file(path):
    """The path below dumpproc/src/main/cpp/dumpproc (the program's own
    Main.cpp as ../Main.cpp), else None."""
    marker = "/" + PROGRAM_ROOT.replace(os.sep, "/") + "/"
    path = "/" + path.replace(os.sep, "/").lstrip("/")
    if marker not in path:
        return None
    below = path[path.rindex(marker) + len(marker):]
    return below[len("dumpproc/"):] if below.startswith("dumpproc/") else "../" + below


def stage_path(path):
    """A path below STAGE_ROOT as the checkout names it."""
    return os.path.normpath(os.path.join(STAGE_ROOT, path)).replace(os.sep, "/")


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
LABEL = re.compile(r"^([0-9a-f]+) <(.*)>:$")
FUNCTION = re.compile(r"^(\S.*)\(\):$")
INSTRUCTION = re.compile(r"^\s+([0-9a-f]+):\t(\S+)\s*([^\t]*?)(?:\t([0-9a-f]+): (R_X86_64_\w+)\t(.*))?$")
DIRECT_TARGET = re.compile(r"^[0-9a-f]+ <([^>]*(?:>[^>]*)*)>$")
ADDEND = re.compile(r"[-+]0x[0-9a-f]+$")


def demangled(names):
    result = subprocess.run(["c++filt"], input="\n".join(names), stdout=subprocess.PIPE, text=True, check=True)
    return dict(zip(names, result.stdout.split("\n")))


def disassembled(path):
    """objdump's listing of an object or archive: instructions, relocations, and the place of each with the
    functions it was inlined into."""
    result = subprocess.run(["objdump", "-d", "-r", "-l", "--inlines", "-w", "--no-show-raw-insn", path],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
    if result.returncode != 0:
        raise SystemExit("objdump failed on %s: %s" % (path, result.stderr.strip()))
    return result.stdout


def data_failures(path):
    """The writers and flagged functions whose address an object's data holds (a table of functions): objdump
    gives no line for data, so the object and its section are named."""
    result = subprocess.run(["objdump", "-r", "-w", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            errors="replace")
    failures = []
    section = None
    for line in result.stdout.split("\n"):
        match = re.match(r"^RELOCATION RECORDS FOR \[(.*)\]:$", line)
        if match:
            section = match.group(1)
            continue
        fields = line.split()
        if section is None or section.startswith((".text", ".debug", ".eh_frame")) or len(fields) < 3:
            continue
        symbol = ADDEND.sub("", fields[2])
        if symbol.startswith(".") or not symbol.isidentifier():
            continue
        if WRITERS.fullmatch(symbol) or FLAGGED.fullmatch(symbol):
            failures.append("%s: its data (%s) holds the address of %s, which writes or opens a file outside the "
                            "one writer: call it where written, in a function of an EXEMPT row" % (path, section,
                                                                                                    symbol))
    return failures


def uses(objects):
    """(symbol referenced, is it a call, [(function, file, line)] from the innermost frame out) of each
    instruction of the objects that names a function, and {function: file of its definition}; names demangled."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        listings = list(pool.map(disassembled, objects))
    found = []
    defined = {}
    label = None
    innermost = None
    outer = []
    # objdump names a frame where it changes: the lines before an instruction
    # give the innermost function or place, or the frames it was inlined into.
    block = False
    for line in "\n".join(listings).split("\n"):
        match = LABEL.match(line)
        if match:
            label = match.group(2)
            innermost = (label, None, 0)
            outer = []
            continue
        if label is None:
            continue
        match = FUNCTION.match(line)
        if match:
            innermost = (match.group(1), innermost[1], innermost[2])
            continue
        match = LOCATION.match(line) or INLINED.match(line)
        if match:
            if not block:
                outer = []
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
        frames = [innermost] + outer
        if label not in defined and frames[-1][1]:
            defined[label] = frames[-1][1]
        mnemonic, operands, relocation = match.group(2), match.group(3), match.group(6)
        call = mnemonic.startswith(("call", "j"))
        if relocation:
            symbol = ADDEND.sub("", relocation)
            call = call and match.group(5) in ("R_X86_64_PLT32", "R_X86_64_PC32")
        else:
            target = DIRECT_TARGET.match(operands.strip()) if call else None
            if not target or "+0x" in target.group(1):
                continue
            symbol = target.group(1)
        if symbol.startswith(".") or symbol == label:
            continue
        found.append((symbol, call, frames))
    names = sorted({symbol for symbol, _, _ in found} | set(defined) |
                   {function for _, _, frames in found for function, _, _ in frames})
    readable = demangled(names)
    return ([(readable[symbol], call, [(readable[function], path, number) for function, path, number in frames])
             for symbol, call, frames in found], {readable[symbol]: path for symbol, path in defined.items()})


def object_failures(objects):
    used, defined = uses(objects)
    failures = set(failure for path in objects for failure in data_failures(path))
    seen_rows = set()
    writer_seen = any(program_file(path) == WRITER for path in defined.values())
    for symbol, call, frames in used:
        if frames[0][1] is None:
            # Without line information nothing tells whose call it is: fail closed.
            if WRITERS.fullmatch(symbol) or (FLAGGED.fullmatch(symbol) and not call):
                failures.add("%s: uses %s, and its object has no line information to tell which file: build with "
                             "-g (RelWithDebInfo or Debug)" % (frames[0][0], symbol))
            continue
        frames = [(short_name(function), program_file(path), number) for function, path, number in frames]
        ours = [frame for frame in frames if frame[1] is not None]
        if not ours:
            continue
        function, path, number = ours[0]
        symbol_name = short_name(symbol) if "(" in symbol else symbol
        where = "%s:%d" % (stage_path(path), number)
        first = frames.index(ours[0])
        reading = READING_STREAM.fullmatch(symbol) and "basic_ifstream" in [frame[0] for frame in frames[:first]]
        if WRITERS.fullmatch(symbol) and not reading:
            if path == WRITER:
                continue
            # The function it stands in, or one of its own file that it was inlined into.
            within = [frame[0] for frame in frames[first:] if frame[1] == path]
            row = next(((path, name) for name in within if symbol in EXEMPT.get((path, name), ((),))[0]), None)
            if row:
                seen_rows.add(row)
                continue
            hint = " (an input stream is told from the others only when its constructor opens it)" \
                if READING_STREAM.fullmatch(symbol) else ""
            failures.add("%s: calls %s, which creates or writes a file outside the one writer%s: %s"
                         % (where, symbol, hint, REMEDY % "EXEMPT"))
            continue
        if FLAGGED.fullmatch(symbol) and not call:
            failures.add("%s: takes the address of %s, whose flags the text check reads only where it is called: "
                         "call it" % (where, symbol))
            continue
        # A caller of an exempt function: the function called (not inlined), then each inlined frame.
        callees = [(symbol_name, program_file(defined.get(symbol, "")))] + \
                  [(frames[index][0], frames[index][1]) for index in range(len(frames) - 1)]
        callers = [(function, path, number)] + frames[1:]
        for (callee, callee_file), (_, caller_file, caller_line) in zip(callees, callers):
            row = EXEMPT.get((callee_file, callee))
            if row is None or caller_file is None or caller_file == callee_file or caller_file in row[1] or \
                    row[1] == ANYWHERE:
                continue
            failures.add("%s:%d: calls %s of %s, which writes %s: only its own file%s may call it; write through "
                         "RunFile, or name the caller in its EXEMPT row in scripts/check-dump-writes.py"
                         % (stage_path(caller_file), caller_line, callee,
                            callee_file, row[2], "".join(" and " + caller for caller in row[1])))
    if writer_seen:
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
        end = match.end() + len(arguments(code, match.end()))
        spans = argument_spans(code, match.end(), end)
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
            if relative == WRITER:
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
    if os.path.isfile(os.path.join(base, WRITER)):
        for row in sorted(set(EXEMPT_TEXT) - used):
            failures.append("scripts/check-dump-writes.py: the EXEMPT_TEXT row (%s, %s, %s) matches nothing: remove it"
                            % row)
    return failures


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--objects":
        return report(object_failures(sys.argv[2:]))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return report(text_failures(root))


if __name__ == "__main__":
    sys.exit(main())
