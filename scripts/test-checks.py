#!/usr/bin/env python3
"""Breaks each rule of the source checks once, on purpose: PLANTS holds one
planted break per rule (the check, the file, its text, and the line the check
must report with what it must say). The plants of a check are written into
one scratch tree, beside the real files a check needs (CONTEXT), and the check
run over it must report each planted line and nothing else of that tree.

Usage: test-checks.py [build directory]   (CTest: check.checks)
The plants of "compile" are breaks the compiler must refuse, naming the field
or kind; those of "dumpProgram" are compiled and linked as the crash-dump
program is (unreached code dropped), and its write check reads the calls. Both take the flags of the build
directory's compile_commands.json (configured; of the build only the generated
encoder headers, made first) and are skipped without one.
"""
import concurrent.futures
import importlib.util
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import textwrap

SCRIPTS = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(SCRIPTS)
BUILD = None


def real(path):
    with open(os.path.join(SOURCE_ROOT, path), encoding="utf-8") as source:
        return source.read()


def line_of(path, text):
    """The number of the first line of the real file that holds text."""
    return next(number for number, line in enumerate(real(path).split("\n"), 1) if text in line)


def planted(path, after, text):
    """The real file with text inserted after the first line that holds after."""
    lines = real(path).split("\n")
    index = line_of(path, after)
    return "\n".join(lines[:index] + [text] + lines[index:])


def replaced(path, old, new):
    """The real file with its one line holding old changed to hold new."""
    text = real(path)
    if text.count(old) != 1:
        raise ValueError("%s holds %r %d times" % (path, old, text.count(old)))
    return text.replace(old, new)


LIB = "lib/src/main/cpp/"
DUMP = "dumpproc/src/main/cpp/dumpproc/"
NODE = "nodejs/src/main/cpp/Node/NativeInterface/"
NODE_LINES = NODE + "NiNodeLines.h"
ADDON = "testing/addon/src/main/cpp/"
WEB_REQUEST = "correlation/src/main/cpp/correlation/attachments/WebRequestAttachment.cpp"
ATTACHMENTS = "correlation/src/main/cpp/correlation/attachments/"
SELECTION = "technology/src/main/cpp/uem/SpecialRequestSelection.h"
SENSOR = "technology/src/main/cpp/uem/UemSensor.cpp"
UTIL_FILE = "shared/libutil/src/main/cpp/util/File.cpp"

# A kind in the form of the real ones: its rows named by their field ids.
KIND_SOURCE = """
    #include "correlation/attachments/AttachmentKind.h"
    namespace correlation {
    namespace {
    namespace field {
    enum Id : ATTACHMENT_FIELD_ID { URI = 2, METHOD = 3, STATUS = 5%s };
    }  // namespace field
    constexpr auto ROWS = fieldRows<field::Id>({
        {field::URI, "PLANTED_URI", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
    %s
        {field::METHOD, "PLANTED_METHOD", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
        {field::STATUS, "PLANTED_STATUS", FieldKind::INT32, 3, FIELD_FINAL, -1, -1, nullptr, -1},
    });
    template <field::Id id>
    constexpr int16_t row = rowOfField(ROWS, id);
    constexpr int16_t WRITE_ORDER[] = {row<field::URI>, row<field::METHOD>,
                                       %s
                                       row<field::STATUS>};
    }  // namespace
    const int16_t* writeOrder() { return WRITE_ORDER; }
    }  // namespace correlation
    """
# A table without names whose ids are not its positions.
KIND_PLAIN_SOURCE = """
    #include "correlation/attachments/AttachmentKind.h"
    namespace correlation {
    namespace {
    constexpr auto ROWS = fieldRows({
        {0, "PLANTED_URI", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0},
        {2, "PLANTED_METHOD", FieldKind::STRING, 2, 0, -1, -1, nullptr, 0},
    });
    }  // namespace
    const AttachmentFieldRow* rows() { return ROWS.data(); }
    }  // namespace correlation
    """
# A kind's table with its id and, where given, its node-message field.
KIND_TABLE_SOURCE = """
    #include "correlation/attachments/AttachmentKind.h"
    namespace correlation {
    namespace {
    constexpr auto ROWS = fieldRows({{0, "PLANTED_URI", FieldKind::STRING, 1, 0, -1, -1, nullptr, 0}});
    constexpr AttachmentKindTable TABLE = [] {
        AttachmentKindTable kind;
        kind.id = %d;
        kind.name = "PlantedAttachment";
        kind.rows = ROWS;%s
        return kind;
    }();
    }  // namespace
    const AttachmentKind& plantedKind() { return kindOf<TABLE>(); }
    }  // namespace correlation
    """

# (check, file, text, line the check must report (None: the file alone), what the report says there); a text
# of None names a further break of a file planted above.
# Each line of text after the first is dedented; "@LINK@" and "@REAL@" name the tree through a link to it
# and resolved, "@BESIDE@" a folder beside it.
PLANTS = [
    # The names of STYLE.md.
    ("naming", LIB + "Member.h", "class Member {\nprivate:\n#ifdef STATISTICS\n    int depth;\n#endif\n};", 4,
     "rename it depth_"),
    ("naming", LIB + "Field.h", "struct Field {\n    const char* name_;\n};", 2,
     "public field name_ has a trailing underscore: rename it name"),
    ("naming", LIB + "Static.h", "class Static {\n    static int count_;\n};", 2,
     "static member count_ has a trailing underscore: rename it count"),
    ("naming", LIB + "Function.cpp", "int Cache_Hits_() { return 1; }", 1,
     "function Cache_Hits_ is not lowerCamelCase"),
    ("naming", LIB + "Type.h", "using entry_list = int;", 1, "type entry_list is not UpperCamelCase"),
    ("naming", LIB + "Hook.h", "class Hook {\npublic:\n    void start() { startForTest(5); }\n"
     "    void startForTest(int period);\n};", 3, "call what it calls, and leave the hook to the tests"),
    # The locks the analysis cannot see.
    ("locks", LIB + "Bare.h", "#include <mutex>\nstruct Bare {\n    std :: recursive_mutex lock;\n};", 3,
     "use util::StdMutex"),
    ("locks", LIB + "Opened.cpp", "using namespace std;", 1, "write std:: out in full"),
    ("locks", LIB + "Alias.h", "namespace threads = std;", 1,
     "namespace alias of std: a lock type reached through it escapes"),
    # The documented condition texts (scripts/condition-texts.txt in CONTEXT).
    ("texts", LIB + "Map.cpp", "void f(Map& map) {\n    KESTROVA_ASSERT(!cp2cs_.empty());\n}", 2,
     'use KESTROVA_ASSERT_TEXT(condition, "!cp2cs.empty()")'),
    ("texts", LIB + "Value.cpp",
     'void g(const char* value) {\n    KESTROVA_ASSERT_TEXT(value != nullptr, "value!=NULL");\n}', 2,
     "write it as listed"),
    ("texts", "scripts/condition-texts.txt", "!cp2cs.empty()\nvalue != NULL\ngone!=nullptr\n"
     "# not raised: the fixture's reason\nkept != NULL", 3, "restore the check that raises it"),
    ("texts", "scripts/condition-texts.txt", None, 5, 'remove its "# not raised:" line'),
    # The layers.
    ("layers", "agent/src/main/cpp/agent/Reader.cpp", '#include "util/detail/Scratch.h"', 1,
     "include the public header that offers it"),
    ("layers", DUMP + "base/Paths.h", '#include "dumpproc/tree/Filter.h"', 1, "move what both need down a stage"),
    ("layers", DUMP + "base/Relative.h", '#include "../capture/CoreWriter.h"', 1,
     'include it as "dumpproc/capture/CoreWriter.h"'),
    # What a run leaves (the tree's tmp/ stands for /tmp, build/test-tmp for the run's folder).
    ("leftovers", "build/test-tmp/left-by-a-test.txt", "", None, "left in the run's scratch folder"),
    ("leftovers", "tmp/kestrova-test-Ab12Cd", "", None, "left in"),
    ("leftovers", "tmp/javacore.4242.txt", "", None, "never at a fixed path"),
    # A /tmp of the run's own: every name left there is the run's.
    ("ownTmp", "tmp/leftover-4242", "", None, "left in"),
    # A shared /tmp in a run that is not root: another user's names are not the run's.
    ("ownerTmp", "tmp/kestrova-of-the-run", "", None, "left in"),
    ("ownerTmp", "tmp/kestrova-of-another-user", "", None, ""),
    # A process a test leaves running as the test stage ends (the planted
    # script stands for the test, and names it so).
    ("stage", "build/leaves-a-process.sh",
     "KESTROVA_TEST_NAME=build/leaves-a-process.sh setsid sleep 600 </dev/null >/dev/null 2>&1 &\n"
     "until tr '\\0' ' ' < /proc/$!/cmdline | grep -q '^sleep 600'; do sleep 0.01; done", None,
     "left running as the tests ended, ended now: sleep 600"),
    # The node lines' differences.
    ("nodeLines", ADDON + "Macro.cpp", "#if NODE_VERSION_AT_LEAST(22, 0, 0)\n#endif", 1,
     "uses the node line's version (NODE_VERSION_AT_LEAST)"),
    ("nodeLines", NODE + "NiAccessor.cpp", "void plant(Template target, Name name, Getter get) {\n"
     "    target->SetAccessor(name, get);\n}", 2, "SetAccessor differs between node lines: use setAccessorProperty"),
    ("nodeLines", ADDON + "Pasted.cpp", "#define LINE(a, b) a##b\n#if LINE(V8_MAJOR_, VERSION) >= 12\n#endif", 2,
     "builds a node or V8 version macro from its pieces"),
    ("nodeLines", ADDON + "Handed.cpp", "int line = BOOST_PP_CAT(NODE, CAT(MAJOR, VERSION));", 1,
     "builds a node or V8 version macro from its pieces"),
    ("nodeLines", ADDON + "RunTime.cpp", "bool recent() { return std::atoi(v8::V8::GetVersion()) >= 12; }", 1,
     "tests the node line at run time (V8::GetVersion)"),
    ("nodeLines", ADDON + "TestAddon.cpp", "int moduleVersion() { return NODE_MODULE_VERSION; }\n"
     "int again() { return NODE_MODULE_VERSION; }", 2, "uses the node line's version (NODE_MODULE_VERSION)"),
    # A capability bool after a condition passes; a bool named for a line and a version's value fail.
    ("nodeLines", NODE_LINES, "@HEADER@\n#if V8_MAJOR_VERSION >= 12\n#endif\n"
     "constexpr bool hasNativeDataProperty = V8_MAJOR_VERSION >= 12;\n"
     "constexpr bool isNode22Line = NODE_MAJOR_VERSION == 22;\nconstexpr int V8_LINE = V8_MAJOR_VERSION;",
     real(NODE_LINES).count("\n") + 4, "exports isNode22Line, a name for the node line"),
    ("nodeLines", NODE_LINES, None, real(NODE_LINES).count("\n") + 5,
     "exports the node line's version (V8_MAJOR_VERSION)"),
    # Paths in what the build compiles (build/compile_commands.json gathers the -D plants).
    ("compilePaths", LIB + "Linked.cpp", "-DDATA_DIR=\\\"@LINK@/build/data\\\"", None, "-DDATA_DIR"),
    ("compilePaths", LIB + "Resolved.cpp", "-DSOURCE_DIR=@REAL@/lib", None, "-DSOURCE_DIR"),
    ("compilePaths", LIB + "Beside.cpp", "-DFINDINGS=@BESIDE@/fuzz-findings", None,
     "names a folder beside the checkout"),
    ("compilePaths", "build/generated/Places.inl", '#define KESTROVA_DATA_DIR "@REAL@/lib/test/data"', 1,
     "holds the path"),
    ("compilePaths", "build/nodejs/home/Generated.h", '#include "@LINK@/lib/src/main/cpp/Clean.h"', 1,
     "holds the path"),
    ("compilePaths", "build/home/agent/Generated.txt", "@LINK@/lib", 1, "holds the path"),
    # The crash-dump program's files, from the text.
    ("dumpWrites", DUMP + "capture/Flags.cpp", "int made(int directory) {\n"
     '    return ::openat(directory, "copy", O_WRONLY | O_CREAT | O_EXCL, 0600);\n}', 2, "O_CREAT makes an open"),
    ("dumpWrites", DUMP + "capture/Unread.cpp", "int opened(const char* path, int flags) {\n"
     "    return ::open(path, flags);\n}", 2, "open() with flags that are no O_ constants"),
    ("dumpWrites", DUMP + "capture/Stream.cpp", 'FILE* appended(int fd) { return fdopen(fd, "a"); }', 1,
     "fdopen() opens a stream that writes"),
    ("dumpWrites", DUMP + "capture/Mode.cpp", "FILE* opened(const char* path, const char* mode) {\n"
     "    return std::fopen(path, mode);\n}", 2, "fopen() opens with a mode that is no string literal"),
    ("dumpWrites", DUMP + "capture/System.cpp", "long put(int fd, const void* data, size_t size) {\n"
     "    return ::syscall(SYS_pwrite64, fd, data, size, 0);\n}", 2, "SYS_pwrite64 is a system call"),
    ("dumpWrites", DUMP + "capture/Number.cpp", "long call(long number, int fd) { return ::syscall(number, fd); }", 1,
     "syscall() with a number that is no SYS_ constant"),
    ("dumpWrites", DUMP + "capture/Shared.cpp", "void* mapped(int fd, size_t size) {\n"
     "    return ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);\n}", 2,
     "MAP_SHARED makes an open create or write a file, or a mapping carry stores"),
    # A second creating open in an exempt file, outside the function its row names.
    ("dumpWrites", DUMP + "capture/DiskReservation.cpp", "bool DiskReservation::lockGuard() {\n"
     "    return ::open(path_.c_str(), O_RDWR | O_CREAT, 0600) >= 0;\n}\n"
     "int spare(const char* path) { return ::open(path, O_WRONLY | O_CREAT, 0600); }", 4, "O_CREAT makes an open"),
    # The crash-dump program's files, from the calls of the linked program.
    ("dumpProgram", DUMP + "capture/Raw.cpp", "#include <unistd.h>\n"
     "long putByte(int fd) { return ::write(fd, \"x\", 1); }", 2, "calls write, which writes a file"),
    ("dumpProgram", DUMP + "capture/Lookup.cpp", "#include <filesystem>\n"
     "void copied(const std::filesystem::path& from, const std::filesystem::path& to) { copy_file(from, to); }",
     2, "calls std::filesystem::copy_file"),
    ("dumpProgram", DUMP + "capture/Buffer.cpp", "#include <fstream>\n"
     "bool opened(std::filebuf& buffer, const char* path) { return buffer.open(path, std::ios::out) != nullptr; }",
     2, "calls std::basic_filebuf<char, std::char_traits<char> >::open"),
    ("dumpProgram", DUMP + "capture/Printed.cpp", "#include <cstdio>\n"
     'int printed(int fd, int value) { return dprintf(fd, "%d", value); }', 2, "calls dprintf"),
    ("dumpProgram", DUMP + "capture/Pointer.cpp", "#include <unistd.h>\nssize_t putThrough(int fd) {\n"
     "    ssize_t (*volatile write)(int, const void*, size_t, off_t) = &::pwrite;\n"
     '    return write(fd, "x", 1, 0);\n}', 3, "calls pwrite"),
    ("dumpProgram", DUMP + "capture/Mapped.cpp", "#include <sys/mman.h>\nvoid* mapped(int fd) {\n"
     "    void* (*volatile map)(void*, size_t, int, int, int, off_t) = &::mmap;\n"
     "    return map(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);\n}", 3, "takes the address of mmap"),
    ("dumpProgram", DUMP + "capture/Inline.hpp", "#include <unistd.h>\n"
     "inline long put(int fd) { return ::write(fd, \"x\", 1); }", 2, "calls write"),
    ("dumpProgram", DUMP + "capture/UsesInline.cpp", '#include "dumpproc/capture/Inline.hpp"\n'
     "long sent(int fd) { return put(fd) + put(fd + 1); }", None, None),
    # A second write of an exempt file, outside the function its row names.
    ("dumpProgram", DUMP + "capture/DiskReservation.cpp", "#include <unistd.h>\n"
     "namespace {\nbool writeRecord(int fd, long record) { return ::pwrite(fd, &record, 8, 0) == 8; }\n}\n"
     "bool claim(int fd) { return writeRecord(fd, 1); }\n"
     "bool erase(int fd) { return ::pwrite(fd, \"\", 1, 8) == 1; }", 6, "calls pwrite"),
    # A new caller of an exempt file's helper that writes where its caller says.
    ("dumpProgram", DUMP + "settings/CommandLine.cpp", "#include <cstdio>\n"
     'void dumpproc_printUsage(FILE* out) { std::fputs("usage\\n", out); }', None, None),
    ("dumpProgram", DUMP + "capture/Usage.cpp", "#include <cstdio>\nvoid dumpproc_printUsage(FILE* out);\n"
     "void report(FILE* out) { dumpproc_printUsage(out); }", 3,
     "calls dumpproc_printUsage of dumpproc/settings/CommandLine.cpp"),
    # Writes through a helper of another library: the helper's line and the program's call.
    ("dumpProgram", "shared/libutil/src/main/cpp/util/PlantedWriter.h", "#include <unistd.h>\nnamespace util {\n"
     "template <typename Value>\n"
     "long putValue(int fd, const Value& value) { return ::write(fd, &value, sizeof value); }\n"
     'inline long putMark(int fd) { return ::write(fd, "m", 1); }\n}  // namespace util', 4, "calls write"),
    ("dumpProgram", "shared/libutil/src/main/cpp/util/PlantedWriter.h", None, 5, "calls write"),
    ("dumpProgram", DUMP + "capture/Helper.cpp", '#include "util/PlantedWriter.h"\n'
     "long sentValues(int fd) { return util::putValue(fd, 1) + util::putValue(fd, 2L); }\n"
     "long marked(int fd) { return util::putMark(fd); }", 2,
     "which writes a file outside the one writer (shared/libutil/src/main/cpp/util/PlantedWriter.h:4)"),
    ("dumpProgram", DUMP + "capture/Helper.cpp", None, 3,
     "calls util::putMark, which writes a file outside the one writer (shared/libutil/src/main/cpp/util/"
     "PlantedWriter.h:5)"),
    ("dumpProgram", DUMP + "capture/Saved.cpp", '#include "util/File.h"\napr_size_t saved(apr_pool_t* pool) {\n'
     '    return util::File::save("/tmp/saved", "x", 1, pool, APR_FPROT_UREAD, nullptr);\n}', 3,
     "calls util::File::save"),
    # (The call's statement begins a line above its name.)
    ("dumpProgram", UTIL_FILE, None, line_of(UTIL_FILE, "apr_file_mktemp(&output") - 1, "calls apr_file_mktemp"),
    ("dumpProgram", UTIL_FILE, None, line_of(UTIL_FILE, "apr_file_write_full("), "calls apr_file_write_full"),
    ("dumpProgram", UTIL_FILE, None, line_of(UTIL_FILE, "apr_file_rename("), "calls apr_file_rename"),
    # What writes without a writer's name, and what starts a program.
    ("dumpProgram", DUMP + "capture/Cloned.cpp", "#include <linux/fs.h>\n#include <sys/ioctl.h>\n"
     "int cloned(int to, int from) { return ::ioctl(to, FICLONE, from); }", 3,
     "calls ioctl with a request that clones a file's blocks"),
    ("dumpProgram", DUMP + "capture/Started.cpp", '#include <cstdlib>\nint started() { return std::system("true"); }',
     2, "calls system"),
    # Attachment tables and kinds the compiler must refuse.
    ("compile", WEB_REQUEST, "@REAL@", line_of(WEB_REQUEST, "constexpr auto ROWS = fieldRows<field::Id>({"),
     '"WEBREQUEST_QUERY_STRING") < ((const char*)"its field id stands twice in the table")'),
    ("compile", ATTACHMENTS + "PlantedAttachment.cpp", KIND_SOURCE % (", AGENT = 4", "", "row<field::AGENT>,"), 16,
     "row<correlation::<unnamed>::field::AGENT>"),
    ("compile", ATTACHMENTS + "NumberedAttachment.cpp",
     KIND_SOURCE % ("", '    {4, "PLANTED_AGENT", FieldKind::STRING, 4, 0, -1, -1, nullptr, 0},', ""), 7,
     "field::Id> (&)"),
    ("compile", ATTACHMENTS + "PlainAttachment.cpp", KIND_PLAIN_SOURCE, 4,
     '"PLANTED_METHOD") < ((const char*)"its field id is not its position in a table'),
    ("compile", ATTACHMENTS + "HalfDeclaredAttachment.cpp", KIND_TABLE_SOURCE % (77, ""), 13,
     "AttachmentKindHasItsNodeMessageField<77, false>"),
    ("compile", ATTACHMENTS + "PastRegistryAttachment.cpp",
     KIND_TABLE_SOURCE % (104, "kind.nodeMessageField = 5;"), 13, "AttachmentKindIdInTheRegistry<104, false>"),
    ("compile", SENSOR, "@REAL@", line_of(SENSOR, "switch (choice.kind)"), "'PLANTED_KIND' not handled in switch"),
]

# The real files each check's plants stand beside, and what the compile plants change in them.
CONTEXT = {
    "naming": {"shared/libutil/src/main/cpp/util/ThreadAnnotations.h":
               real("shared/libutil/src/main/cpp/util/ThreadAnnotations.h")},
    "texts": {LIB + "Raised.cpp": 'void h(Map& map, const char* value) {\n'
              '    KESTROVA_ASSERT_TEXT(!map.empty(), "!cp2cs.empty()");\n'
              '    KESTROVA_REQUIRE_ARGUMENT_TEXT(value != nullptr, "value != NULL");\n'
              '    KESTROVA_ASSERT_TEXT(kept != nullptr, "kept != NULL");\n}'},
    "leftovers": {"dumpproc/test/FixedPathTest.cpp":
                  'std::string report = "/tmp/javacore." + std::to_string(::getpid()) + ".txt";'},
    "layers": {"shared/libutil/CMakeLists.txt": "kestrova_library(kestrova_util)",
               "shared/libutil/src/main/cpp/util/detail/Scratch.h": "struct Scratch {};",
               "agent/CMakeLists.txt": "kestrova_library(kestrova_agent DEPENDS kestrova_util)",
               DUMP + "tree/Filter.h": '#include "dumpproc/base/Paths.h"',
               DUMP + "capture/CoreWriter.h": '#include "dumpproc/base/Paths.h"'},
    "nodeLines": {NODE_LINES: real(NODE_LINES)},
    # Linked with its own code only, what the plant reaches.
    "dumpProgram": {UTIL_FILE: real(UTIL_FILE)},
    "compile": {WEB_REQUEST: replaced(WEB_REQUEST, "    QUERY_STRING = 3,", "    QUERY_STRING = 2,"),
                SELECTION: planted(SELECTION, "        BEACON_NG,", "        PLANTED_KIND,"), SENSOR: real(SENSOR)},
}

# The checks that read only text run before the build: CTest's label "check"
# holds each of them (scripts/test.sh runs that label right after configuring).
TEXT_CHECKS = ["check.locks", "check.naming", "check.nodeLines", "check.compilePaths", "layers.includes",
               "layers.formatCalls", "layers.conditionTexts", "check.dumpWrites"]


def load(name):
    spec = importlib.util.spec_from_file_location(name.replace("-", "_"), os.path.join(SCRIPTS, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def compile_commands(build):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as database:
        return json.load(database)


def entry_for(entries, folder):
    """The compilation of the build that covers a source of the folder."""
    sys.path.insert(0, SCRIPTS)
    compiled_sources = load("check-thread-safety").compiled_sources
    return next(e for e in entries if any(os.path.dirname(source) == folder for source in compiled_sources(e)))


def includes_of(root, files):
    return sorted({"-I" + os.path.join(root, path[:path.index("src/main/cpp") + len("src/main/cpp")])
                   for path in files if "src/main/cpp/" in path})


def compile_planted(root, files, build):
    """The compiler's lines for each planted source, compiled with the flags the build gives its real folder."""
    sys.path.insert(0, SCRIPTS)
    from clang_arguments import clang_arguments
    entries = compile_commands(build)
    # Sources that include the generated encoder headers compile before the
    # build has made them: make just those (a script's work of seconds).
    subprocess.run(["cmake", "--build", build, "--target", "kestrova_protostream_encoder_headers"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, check=True)

    def compiled(path):
        entry = entry_for(entries, os.path.dirname(os.path.join(SOURCE_ROOT, path)))
        arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        return subprocess.run([arguments[0]] + includes_of(root, files) + clang_arguments(entry, with_source=False) +
                              ["-fsyntax-only", "-Werror=switch", os.path.join(root, path)], cwd=entry["directory"],
                              env=dict(os.environ, LC_ALL="C"), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True)

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(compiled, sorted(p for p in files if p.endswith(".cpp"))))
    lines = [line for result in results for line in result.stdout.replace(os.path.join(root, ""), "").splitlines()]
    return lines if any(result.returncode for result in results) else lines + ["(exit status 0)"]


def compile_program(root, files, build):
    """The planted crash-dump sources compiled as the build compiles the program's and linked with unreached code
    dropped (a shared object: every plant is kept; what it calls of the libraries may stay undefined; the real
    files beside them are hidden, kept only where reached), and the write check's report over it."""
    entry = entry_for(compile_commands(build), os.path.join(SOURCE_ROOT, DUMP[:-1]))
    arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    flags = ["-ffunction-sections", "-fdata-sections", "-fPIC"]
    skip = False
    for argument in arguments[1:]:
        if skip or argument == "-o":
            skip = not skip
        elif argument not in ("-c", entry["file"]) and not argument.startswith("-W"):
            flags.append(argument)

    def compiled(path):
        visibility = "-fvisibility=" + ("hidden" if path in CONTEXT["dumpProgram"] else "default")
        result = subprocess.run([arguments[0]] + includes_of(root, files) + flags + [visibility] +
                                ["-c", os.path.join(root, path), "-o", os.path.join(root, path + ".o")],
                                cwd=entry["directory"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return path + ".o" if result.returncode == 0 else "failed to compile %s:\n%s" % (path, result.stdout)

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        objects = list(pool.map(compiled, sorted(p for p in files if p.endswith(".cpp"))))
    failed = [text for text in objects if text.startswith("failed")]
    program = os.path.join(root, "planted.so")
    linked = subprocess.run([arguments[0], "-shared", "-Wl,--gc-sections", "-Wl,-Bsymbolic", "-o", program] +
                            [os.path.join(root, path) for path in objects if not path.startswith("failed")],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if failed or linked.returncode != 0:
        return failed + [linked.stdout, "(exit status 0)"]
    return run_script("check-dump-writes.py", ["--program", program])


def run_script(script, arguments, **options):
    result = subprocess.run([sys.executable, os.path.join(SCRIPTS, script)] + arguments, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, **options)
    lines = result.stdout.splitlines()
    return lines if result.returncode != 0 else lines + ["(exit status 0)"]


def run_stage(root, files):
    """The test stage's report over each planted script, run as its tests, in a pid namespace of its own."""
    stage = ["unshare", "--pid", "--fork", "--kill-child", "--mount-proc", sys.executable,
             os.path.join(SCRIPTS, "test-stage.py"), "sh", "-c", " && ".join("sh " + path for path in sorted(files))]
    result = subprocess.run(stage, cwd=root, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = result.stdout.splitlines()
    return lines if result.returncode != 0 else lines + ["(exit status 0)"]


def run_check(check, root, files):
    """The check's report lines over the tree at root."""
    if check == "compile":
        return compile_planted(root, files, BUILD)
    if check == "dumpProgram":
        return compile_program(root, files, BUILD)
    if check in ("leftovers", "ownTmp", "ownerTmp"):
        own = {"ownTmp": ["--own-tmp"], "ownerTmp": ["--owner", str(os.getuid())]}.get(check, [])
        if check == "ownerTmp":
            os.lchown(os.path.join(root, "tmp/kestrova-of-another-user"), os.getuid() + 1, -1)
        lines = run_script("check-leftovers.py", ["--source", root, "--run-folder", os.path.join(root, "build",
                                                                                                "test-tmp"),
                                                  "--tmp", os.path.join(root, "tmp")] + own, input="")
        return [line.replace(os.path.join(root, ""), "") for line in lines]
    if check == "stage":
        return run_stage(root, files)
    if check == "locks":
        sys.path.insert(0, SCRIPTS)
        return load("check-locks").bare_lock_failures([], root)
    if check == "compilePaths":
        # The check is given the tree through a link to it.
        link = os.path.join(root, "link")
        os.symlink(root, link)
        return run_script("check-compile-paths.py", [os.path.join(link, "build"), link])
    script = {"naming": "check-naming.py", "texts": "check-condition-texts.py", "layers": "check-layers.py",
              "nodeLines": "check-node-lines.py", "dumpWrites": "check-dump-writes.py"}[check]
    return run_script(script, [root])


def write_tree(root, check, plants):
    """The check's context and plants below root: {path: content}."""
    files = dict(CONTEXT.get(check, {}))
    definitions = []
    places = {"@LINK@": os.path.join(root, "link"), "@REAL@": os.path.realpath(root),
              "@BESIDE@": os.path.dirname(os.path.realpath(root)) + "/beside"}
    for _, path, text, _, _ in plants:
        # The real file (CONTEXT), or a further break of a file planted above.
        if text in ("@REAL@", None):
            continue
        text = text.replace("@HEADER@", real(NODE_LINES).rstrip("\n"))
        if check == "compilePaths":
            for name, place in places.items():
                text = text.replace(name, place)
            if path.startswith("build/"):
                files[path] = text
                continue
            definitions.append({"directory": places["@LINK@"] + "/build", "file": places["@LINK@"] + "/" + path,
                                "arguments": ["c++", text, "-c", path]})
            files[path] = ""
            continue
        files[path] = text
    if check == "compilePaths":
        # A clean compilation, and a unity batch of CMake's own that includes a source by its path.
        definitions.append({"directory": places["@LINK@"] + "/build", "file": places["@LINK@"] + "/lib/Clean.cpp",
                            "arguments": ["c++", '-DNAME="lib"', "-I" + places["@LINK@"] + "/lib", "-c", "Clean.cpp"]})
        files["build/compile_commands.json"] = json.dumps(definitions)
        files["build/CMakeFiles/lib.dir/Unity/unity_0_cxx.cxx"] = '#include "%s/lib/Clean.cpp"' % places["@LINK@"]
    for path, content in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as out:
            out.write(textwrap.dedent(content).strip("\n") + "\n" if content.startswith("\n") else content + "\n")
    return files


def main():
    global BUILD
    BUILD = sys.argv[1] if len(sys.argv) > 1 else None
    failed = 0
    checks = list(dict.fromkeys(check for check, _, _, _, _ in PLANTS))
    for check in checks:
        plants = [plant for plant in PLANTS if plant[0] == check]
        if check in ("compile", "dumpProgram") and BUILD is None:
            print("skipped (no build directory given): " + check)
            continue
        if check == "ownerTmp" and os.getuid() != 0:
            print("skipped (only root gives a file another owner): " + check)
            continue
        if check == "stage" and subprocess.run(["unshare", "--pid", "--fork", "--mount-proc", "true"],
                                               stderr=subprocess.DEVNULL).returncode != 0:
            print("skipped (no pid namespace can be made here): " + check)
            continue
        with tempfile.TemporaryDirectory(prefix="kestrova-checks-") as root:
            files = write_tree(root, check, plants)
            report = run_check(check, root, files)
        problems = ["the check passed"] if "(exit status 0)" in report else []
        positions = [path if line is None else "%s:%d" % (path, line) for _, path, _, line, said in plants if said]
        for (_, _, _, _, said), position in zip([plant for plant in plants if plant[4]], positions):
            # The compiler names the planted line ("required from here") and
            # the rule it broke on lines of their own.
            at = [text for text in report if text.startswith(position + ":")]
            if not at or not any(said in text for text in (report if check == "compile" else at)):
                problems.append("no report at %s with \"%s\"" % (position, said))
        # Each line the check reported is shown once, those at no plant marked.
        report = list(dict.fromkeys(report))
        unexpected = {text for text in report if any(text.startswith(path + ":") for path in files) and not (
            check == "compile" and not re.search(r": (error|warning):", text)) and not any(
                text.startswith(position + ":") for position in positions)}
        if unexpected:
            problems.append("%d reports at no plant (\"unexpected\" below)" % len(unexpected))
        print("%s: %s (%d plants)" % ("ok" if not problems else "FAILED", check, len(positions)))
        for problem in problems:
            print("    " + problem)
        if problems:
            print("    the check reported:\n" + "\n".join(("      unexpected: " if line in unexpected else "      ") +
                                                          line for line in report))
        failed += bool(problems)
    cases = len(checks)
    if BUILD is not None:
        cases += 1
        listed = subprocess.run(["ctest", "--test-dir", BUILD, "-N", "-L", "^check$"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True).stdout
        missing = [name for name in TEXT_CHECKS if not re.search(r"Test +#\d+: %s$" % re.escape(name), listed, re.M)]
        print("%s: the text checks run before the build (label check)" % ("ok" if not missing else "FAILED"))
        for name in missing:
            print("    %s is no test of the label check in %s: give it LABELS check" % (name, BUILD))
        failed += bool(missing)
    print("%d of %d checks failed" % (failed, cases))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
