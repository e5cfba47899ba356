#!/usr/bin/env python3
"""Breaks each source check on purpose: every case writes a small tree into a
scratch directory, runs one check over it and expects the check to fail with
the planted file, line and remedy, and to report nothing else of that tree.

Usage: test-checks.py [build directory]   (CTest: check.checks)
The compile cases plant breaks that the compiler must refuse, naming the
offending field or kind (a named row given another field's id, a list naming
a field without a row, a bare id in a named table, a plain table whose ids
are not its positions, a kind without its node-message field, a kind
numbered past the registry, a special-request kind without its case); they take the flags of the build directory's compile_commands.json
(configured; of the build only the generated encoder headers, made first) and are skipped without one.
"""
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
ANNOTATIONS = "shared/libutil/src/main/cpp/util/ThreadAnnotations.h"

# (case, check, {path: content}, [(path:line, remedy)]): the check must print
# a line starting "path:line:" that holds the remedy, for each expected pair.
CASES = [
    ("members without underscore, annotated, protected and #if-ed", "naming", {
        "lib/src/main/cpp/Cache.h": """
            #include "util/ThreadAnnotations.h"
            class Cache {
            public:
                int size;
            protected:
                int depth;
            private:
                util::StdMutex lock_;
                int hits KESTROVA_GUARDED_BY(lock_) = 0;
                static int instances;
            #ifdef CACHE_STATISTICS
                long misses;
            #endif
                struct stat status {};
            };
            """,
    }, [("lib/src/main/cpp/Cache.h:6", "rename it depth_"), ("lib/src/main/cpp/Cache.h:9", "rename it hits_"),
        ("lib/src/main/cpp/Cache.h:12", "rename it misses_"), ("lib/src/main/cpp/Cache.h:14", "rename it status_")]),
    ("static members and public fields with a trailing underscore", "naming", {
        "lib/src/main/cpp/Registry.h": """
            #include <atomic>
            class Registry {
            public:
                static Registry* current() { return current_.load(); }
                int generation_ = 0;
            private:
                static std::atomic<Registry*> current_;
                static int created;
                int entries_ = 0;
            };
            struct Entry {
                const char* name_;
                int size;
            };
            """,
    }, [("lib/src/main/cpp/Registry.h:5", "public field generation_ has a trailing underscore: rename it generation"),
        ("lib/src/main/cpp/Registry.h:7", "static member current_ has a trailing underscore: rename it current"),
        ("lib/src/main/cpp/Registry.h:12", "public field name_ has a trailing underscore: rename it name")]),
    ("functions and types out of camelCase", "naming", {
        "lib/src/main/cpp/Cache.cpp": """
            namespace cache {
            struct cache_entry {};
            using entry_list = int;
            class Cache {
            public:
                Cache();
                ~Cache();
                Cache& operator=(const Cache&);
                int Cache_Hits_() const;
                int cacheHits() const;
            };
            int Cache::Cache_Hits_() const { return [] { return 1; }(); }
            }
            """,
        "lib/test/CacheTest.cpp": """
            TEST(CacheTest, countsHits) {}
            void Count_Misses() {}
            """,
    }, [("lib/src/main/cpp/Cache.cpp:2", "type cache_entry is not UpperCamelCase"),
        ("lib/src/main/cpp/Cache.cpp:3", "type entry_list is not UpperCamelCase"),
        ("lib/src/main/cpp/Cache.cpp:9", "function Cache_Hits_ is not lowerCamelCase"),
        ("lib/src/main/cpp/Cache.cpp:12", "function Cache_Hits_ is not lowerCamelCase"),
        ("lib/test/CacheTest.cpp:2", "function Count_Misses is not lowerCamelCase")]),
    ("a test hook called by library code", "naming", {
        "lib/src/main/cpp/Detector.h": """
            class Detector {
            public:
                void initialize() { initializeForTest(5); }
                // Not initializeForTest(1): comments do not count.
                void initializeForTest(int period) { period_ = period; }
            private:
                int period_ = 0;
            };
            """,
        "lib/test/DetectorTest.cpp": """
            void runsWithPeriod(Detector& detector) { detector.initializeForTest(1); }
            """,
    }, [("lib/src/main/cpp/Detector.h:3", "call what it calls, and leave the hook to the tests")]),
    ("bare locks: Boost, spaced, unqualified after a using-directive", "locks", {
        "lib/src/main/cpp/Locks.h": """
            #include <mutex>
            #include <boost/thread/mutex.hpp>
            struct Locks {
                boost::mutex first;
                boost::interprocess::interprocess_mutex second;
                std :: recursive_mutex third;
                std::unique_ptr< std::mutex > fourth;
            };
            """,
        "lib/src/main/cpp/Using.cpp": """
            #include <mutex>
            using namespace std;
            namespace {
            mutex table;
            unique_ptr<timed_mutex> later;
            int count(int mutex) { return mutex; }
            }
            """,
    }, [("lib/src/main/cpp/Locks.h:4", "use util::StdMutex"), ("lib/src/main/cpp/Locks.h:5", "use util::StdMutex"),
        ("lib/src/main/cpp/Locks.h:6", "use util::StdMutex"), ("lib/src/main/cpp/Locks.h:7", "use util::StdMutex"),
        ("lib/src/main/cpp/Using.cpp:2", "write std:: out in full"),
        ("lib/src/main/cpp/Using.cpp:4", "use util::StdMutex"),
        ("lib/src/main/cpp/Using.cpp:5", "use util::StdMutex")]),
    ("locks reached through a namespace alias or another header's using-directive", "locks", {
        "lib/src/main/cpp/Threads.h": """
            #include <mutex>
            namespace threads = std;
            namespace files = ::boost :: filesystem;
            namespace local = util;
            struct Threads {
                threads::mutex first;
            };
            """,
        "lib/src/main/cpp/Everywhere.h": """
            using namespace std;
            using namespace stdext;
            """,
        "lib/src/main/cpp/Table.cpp": """
            #include "Everywhere.h"
            void tick() {
                using namespace std::chrono;
                using namespace boost;
            }
            mutex table;
            """,
    }, [("lib/src/main/cpp/Threads.h:2", "namespace alias of std: a lock type reached through it escapes"),
        ("lib/src/main/cpp/Threads.h:3", "write boost:: out in full"),
        ("lib/src/main/cpp/Everywhere.h:1", "using-directive of std: a lock type reached through it escapes"),
        ("lib/src/main/cpp/Table.cpp:3", "write std:: out in full"),
        ("lib/src/main/cpp/Table.cpp:4", "write boost:: out in full"),
        ("lib/src/main/cpp/Table.cpp:6", "use util::StdMutex")]),
    ("a namespace alias of std and a bare std::mutex in a crash-dump stage", "locks", {
        "dumpproc/src/main/cpp/dumpproc/capture/CoreWriter.cpp": """
            #include <filesystem>
            #include <mutex>
            namespace fs = std::filesystem;
            namespace dumpproc {
            std::mutex writerLock;
            }
            """,
    }, [("dumpproc/src/main/cpp/dumpproc/capture/CoreWriter.cpp:3", "namespace alias of std"),
        ("dumpproc/src/main/cpp/dumpproc/capture/CoreWriter.cpp:5", "use util::StdMutex")]),
    ("documented texts that drift or stand nowhere", "texts", {
        "scripts/condition-texts.txt": """
            # Texts of the fixture.
            !cp2cs.empty()
            value != NULL
            gone!=nullptr
            # not raised: the fixture's reason
            kept != NULL
            """,
        "lib/src/main/cpp/Map.cpp": """
            #include "util/Preconditions.h"
            void f(Map& map, const char* value, const char* kept) {
                KESTROVA_ASSERT(!cp2cs_.empty());
                KESTROVA_REQUIRE_ARGUMENT_TEXT(value != nullptr,
                                               "value!=NULL");
                KESTROVA_ASSERT_TEXT(kept != nullptr, "kept != NULL");
                KESTROVA_ASSERT(map.size() > 0);
            }
            """,
    }, [("lib/src/main/cpp/Map.cpp:3", 'use KESTROVA_ASSERT_TEXT(condition, "!cp2cs.empty()")'),
        ("lib/src/main/cpp/Map.cpp:4", "write it as listed"),
        ("scripts/condition-texts.txt:2", "restore the check that raises it"),
        ("scripts/condition-texts.txt:3", "restore the check that raises it"),
        ("scripts/condition-texts.txt:4", "restore the check that raises it"),
        ("scripts/condition-texts.txt:6", "remove its \"# not raised:\" line")]),
    ("detail/ headers included from another folder", "layers", {
        "shared/libutil/CMakeLists.txt": "kestrova_library(kestrova_util)",
        "shared/libutil/src/main/cpp/util/detail/Scratch.h": "struct Scratch {};",
        "shared/libutil/src/main/cpp/util/Public.h": """
            #include "util/detail/Scratch.h"
            """,
        "shared/libutil/test/ScratchTest.cpp": """
            #include "util/detail/Scratch.h"
            """,
        "bench/kestrova_util/ScratchBench.cpp": """
            #include "util/detail/Scratch.h"
            """,
        "agent/CMakeLists.txt": "kestrova_library(kestrova_agent DEPENDS kestrova_util)",
        "agent/src/main/cpp/agent/Reader.cpp": """
            #include "util/Public.h"
            #include "util/detail/Scratch.h"
            """,
        "agent/test/ReaderTest.cpp": """
            #include "../../shared/libutil/src/main/cpp/util/detail/Scratch.h"
            """,
        "testing/support/src/main/cpp/Helper.cpp": """
            #include <util/detail/Scratch.h>
            """,
    }, [("agent/src/main/cpp/agent/Reader.cpp:2", "include the public header that offers it"),
        ("agent/test/ReaderTest.cpp:1", "include the public header that offers it"),
        ("testing/support/src/main/cpp/Helper.cpp:1", "include the public header that offers it")]),
    ("a crash-dump stage including a stage above it", "layers", {
        "dumpproc/src/main/cpp/dumpproc/base/Paths.h": """
            #include <string>
            #include "dumpproc/tree/Filter.h"
            """,
        "dumpproc/src/main/cpp/dumpproc/tree/Filter.h": """
            #include "dumpproc/base/Paths.h"
            """,
        "dumpproc/src/main/cpp/dumpproc/Run.cpp": """
            #include "dumpproc/tree/Filter.h"
            """,
        "dumpproc/test/FilterTest.cpp": """
            #include "dumpproc/tree/Filter.h"
            """,
    }, [("dumpproc/src/main/cpp/dumpproc/base/Paths.h:2", "move what both need down a stage")]),
    ("a crash-dump stage including a stage above it by a relative path", "layers", {
        "dumpproc/src/main/cpp/dumpproc/base/Paths.h": """
            #include <string>
            #include "../capture/CoreWriter.h"
            #include <./Paths.h>
            """,
        "dumpproc/src/main/cpp/dumpproc/capture/CoreWriter.h": """
            #include "dumpproc/base/Paths.h"
            """,
        "dumpproc/test/Fixture.h": "",
        "dumpproc/test/helpers/WriterHelper.cpp": """
            #include "../Fixture.h"
            """,
    }, [("dumpproc/src/main/cpp/dumpproc/base/Paths.h:2", 'include it as "dumpproc/capture/CoreWriter.h"'),
        ("dumpproc/src/main/cpp/dumpproc/base/Paths.h:3", 'include it as "dumpproc/base/Paths.h"')]),
]

# What a run leaves: anything in its own folder, and in /tmp the project's
# names only (holding "kestrova", or a fixed /tmp path of the sources, whole or
# as a beginning), never another program's file.
CASES += [
    ("leftovers of a run: in its folder, and the project's names in /tmp", "leftovers", {
        "dumpproc/test/FixedPathTest.cpp": """
            std::string report = "/tmp/javacore." + std::to_string(::getpid()) + ".txt";
            const char* elsewhere = "/tmp/elsewhere-summary";
            """,
        "build/test-tmp/left-by-a-test.txt": "",
        "tmp/kestrova-test-Ab12Cd": "",
        "tmp/javacore.4242.txt": "",
        "tmp/elsewhere-summary": "",
        "tmp/ccA1b2C3.s": "",
        "tmp/javacore": "",
    }, [("build/test-tmp/left-by-a-test.txt", "left in the run's scratch folder"),
        ("tmp/kestrova-test-Ab12Cd", "left in"), ("tmp/javacore.4242.txt", "never at a fixed path"),
        ("tmp/elsewhere-summary", "never at a fixed path")]),
    # A /tmp of the run's own: every name left there is the run's.
    ("leftovers in a run's own /tmp: every name", "leftovers --own-tmp", {
        "tmp/leftover-4242": "",
    }, [("tmp/leftover-4242", "left in")]),
]

# The checks that read only text run before the build: CTest's label "check"
# holds each of them (scripts/test.sh runs that label right after configuring).
TEXT_CHECKS = ["check.locks", "check.naming", "check.nodeLines", "check.compilePaths", "layers.includes",
               "layers.formatCalls", "layers.conditionTexts", "check.dumpWrites"]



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


SELECTION = "technology/src/main/cpp/uem/SpecialRequestSelection.h"
SENSOR = "technology/src/main/cpp/uem/UemSensor.cpp"
WEB_REQUEST = "correlation/src/main/cpp/correlation/attachments/WebRequestAttachment.cpp"
KIND = "correlation/src/main/cpp/correlation/attachments/PlantedAttachment.cpp"
KIND_NUMBER = "correlation/src/main/cpp/correlation/attachments/NumberedAttachment.cpp"
KIND_PLAIN = "correlation/src/main/cpp/correlation/attachments/PlainAttachment.cpp"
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

# The crash-dump program writes files only through its one budgeted writer.
DUMP_PLANTED = "dumpproc/src/main/cpp/dumpproc/capture/Planted.cpp"
CASES += [
    ("a raw write, a creating open and a stream opened for appending outside the one writer", "dumpwrites", {
        DUMP_PLANTED: """
            #include <fcntl.h>
            void planted(int directory, int fd, RunFile& file) {
                // ::write(fd, "x", 1) in a comment does not count, nor the writer's own write:
                file.write("x", 1);
                (void)::write(fd, "x", 1);
                int made = ::openat(directory, "copy", O_WRONLY | O_CREAT | O_EXCL, 0600);
                int input = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
                FILE* stream = fdopen(made, "a");
                FILE* status = std::fopen("/proc/self/status", "re");
            }
            """,
    }, [(DUMP_PLANTED + ":5", "write it through RunFile"), (DUMP_PLANTED + ":6", "write it through RunFile"),
        (DUMP_PLANTED + ":8", "write it through RunFile")]),
    ("creating flags handed on in a variable, flags or a mode not written out, an openat2 call, a file stream",
     "dumpwrites", {
        DUMP_PLANTED: """
            #include <fcntl.h>
            #include <fstream>
            #include <linux/openat2.h>
            void planted(int directory, const char* path, int flags, const char* mode) {
                const int appending = O_WRONLY | O_APPEND;
                int fd = ::open(path, appending);
                int other = ::openat(directory, "copy", flags, 0600);
                std::ofstream out(path);
                struct open_how how = {};
                how.flags = static_cast<uint64_t>(flags);
                int raw = static_cast<int>(::syscall(SYS_openat2, directory, "copy", &how, sizeof how));
                FILE* stream = std::fopen(path, mode);
                // Reading stays free, and so do the names in a text:
                std::ifstream in(path);
                int input = ::openat(directory, "maps", O_RDONLY | O_CLOEXEC);
                const char* text = "O_TRUNC, std::ofstream and SYS_openat2 in a text";
                FILE* status = std::fopen("/proc/self/status", "r" "e");
            }
            """,
    }, [(DUMP_PLANTED + ":%d" % line, "write it through RunFile") for line in (5, 6, 7, 8, 11, 12)]),    ("the filesystem library's writers, a rename into place, a call past an exempt file's count", "dumpwrites", {
        DUMP_PLANTED: """
            #include <cstdio>
            #include <filesystem>
            void planted(const std::filesystem::path& from, const std::filesystem::path& to, int directory) {
                std::filesystem::copy_file(from, to);
                std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
                std::filesystem :: rename(from, to);
                std::filesystem::create_symlink(from, to);
                ::renameat(directory, "made", directory, "report.txt");
                // Reading and listing stay free:
                bool there = std::filesystem::exists(from) && std::filesystem::file_size(from) > 0;
            }
            """,
        # Its row names one pwrite: a second is no exception.
        "dumpproc/src/main/cpp/dumpproc/capture/DiskReservation.cpp": """
            #include <unistd.h>
            void record(int fd, const char* row, size_t size, off_t at) {
                (void)::pwrite(fd, row, size, at);
                (void)::pwrite(fd, row, size, at + 1);
            }
            """,
    }, [(DUMP_PLANTED + ":%d" % line, "write it through RunFile") for line in (4, 5, 6, 7, 8)] +
       [("dumpproc/src/main/cpp/dumpproc/capture/DiskReservation.cpp:4", "EXCEPTIONS row counts 1")]),
]

# A compilation database whose paths name the tree through a link to it
# (@LINK@, as the check is given it) or resolved (@REAL@).
CASES += [
    ("the checkout's or the build's path in a definition, named through a link or resolved", "compilePaths", {
        "build/compile_commands.json": """
            [{"directory": "@LINK@/build", "file": "@LINK@/lib/src/main/cpp/Linked.cpp",
              "arguments": ["c++", "-DDATA_DIR=\\"@LINK@/build/data\\"", "-c", "Linked.cpp"]},
             {"directory": "@LINK@/build", "file": "@LINK@/lib/src/main/cpp/Resolved.cpp",
              "command": "c++ -D SOURCE_DIR=@REAL@/lib -c Resolved.cpp"},
             {"directory": "@LINK@/build", "file": "@LINK@/lib/src/main/cpp/Clean.cpp",
              "arguments": ["c++", "-DNAME=\\"lib\\"", "-I@LINK@/lib", "-c", "Clean.cpp"]}]
            """,
        "lib/src/main/cpp/Linked.cpp": "",
        "lib/src/main/cpp/Resolved.cpp": "",
        "lib/src/main/cpp/Clean.cpp": "",
        # Written by configuring (configure_file) or by an earlier build.
        "build/generated/Places.h": """
            #pragma once
            #define KESTROVA_DATA_DIR "@REAL@/lib/test/data"
            """,
        "build/fuzz/replay/lib.cpp": """
            #include "FuzzTargets.h"
            #include "@LINK@/fuzz/lib/ParseFuzz.cpp"
            """,
        "build/CMakeFiles/lib.dir/Unity/unity_0_cxx.cxx": '#include "@LINK@/lib/src/main/cpp/Clean.cpp"',
    }, [("lib/src/main/cpp/Linked.cpp", "-DDATA_DIR"), ("lib/src/main/cpp/Resolved.cpp", "-DSOURCE_DIR"),
        ("build/generated/Places.h:2", "holds the path"), ("build/fuzz/replay/lib.cpp:2", "holds the path")]),
]

NODE_LINES = "nodejs/src/main/cpp/Node/NativeInterface/NiNodeLines.h"
CASES += [
    ("node-line differences outside their header: a version test, a call left without its guard", "nodeLines", {
        NODE_LINES: real(NODE_LINES),
        "nodejs/src/main/cpp/Node/NativeInterface/NiPlanted.cpp": """
            #include "Node/NativeInterface/NiNodeLines.h"
            // Prose: V8_MAJOR_VERSION >= 12 dropped SetAccessor.
            void plant(v8::Local<v8::ObjectTemplate> target, v8::Local<v8::String> name, v8::AccessorNameGetterCallback get) {
                target->SetAccessor(name, get);
            #if V8_MAJOR_VERSION >= 13
                const char* text = "SetNativeDataProperty";
            #endif
            }
            """,
        "testing/addon/src/main/cpp/PlantedAddon.cpp": """
            #include <node_version.h>
            int moduleVersion() { return NODE_MODULE_VERSION; }
            bool recent() { return NODE_MODULE_VERSION > 120; }
            #if NODE_VERSION_AT_LEAST(22, 0, 0)
            v8::Intercepted answer();
            #endif
            void report(Info* info) { info->Set(std::vector<int>{NODE_MODULE_VERSION}); }
            int major() {
                switch (NODE_MAJOR_VERSION) {
                case 22: return V8_MAJOR_VERSION;
                }
            }
            """,
        # Its one read of the module version is free; a second is not.
        "testing/addon/src/main/cpp/TestAddon.cpp": """
            int moduleVersion() { return NODE_MODULE_VERSION; }
            int again() { return NODE_MODULE_VERSION; }
            """,
    }, [("nodejs/src/main/cpp/Node/NativeInterface/NiPlanted.cpp:4", "SetAccessor differs between node lines: use "
         "setAccessorProperty"),
        ("nodejs/src/main/cpp/Node/NativeInterface/NiPlanted.cpp:5", "give the difference a name there")] +
       [("testing/addon/src/main/cpp/PlantedAddon.cpp:%d" % line, "uses the node line's version (%s)" % macro)
        for line, macro in ((2, "NODE_MODULE_VERSION"), (3, "NODE_MODULE_VERSION"), (4, "NODE_VERSION_AT_LEAST"),
                            (7, "NODE_MODULE_VERSION"), (9, "NODE_MAJOR_VERSION"), (10, "V8_MAJOR_VERSION"))] +
       [("testing/addon/src/main/cpp/PlantedAddon.cpp:5", "use InterceptorAnswer"),
        ("testing/addon/src/main/cpp/TestAddon.cpp:2", "uses the node line's version (NODE_MODULE_VERSION)")]),
]

KIND_HALF = "correlation/src/main/cpp/correlation/attachments/HalfDeclaredAttachment.cpp"
KIND_PAST = "correlation/src/main/cpp/correlation/attachments/PastRegistryAttachment.cpp"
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

# Compiled with the build's flags for the real folder (compile_commands.json
# of the build directory given); the planted files stand before the real ones.
CASES += [
    ("a named row given another field's id (the query string given the URI's)", "compile", {
        WEB_REQUEST: replaced(WEB_REQUEST, "    QUERY_STRING = 3,", "    QUERY_STRING = 2,"),
    }, [(WEB_REQUEST + ":%d" % line_of(WEB_REQUEST, "constexpr auto ROWS = fieldRows<field::Id>({"),
         '"WEBREQUEST_QUERY_STRING") < ((const char*)"its field id stands twice in the table")')]),
    ("a list naming a field without a row; a bare id in a named table; a plain table's id off its position",
     "compile", {
        KIND: KIND_SOURCE % (", AGENT = 4", "", "row<field::AGENT>,"),
        KIND_NUMBER: KIND_SOURCE % ("", '    {4, "PLANTED_AGENT", FieldKind::STRING, 4, 0, -1, -1, nullptr, 0},', ""),
        KIND_PLAIN: KIND_PLAIN_SOURCE,
    }, [(KIND + ":16", "row<correlation::<unnamed>::field::AGENT>"), (KIND_NUMBER + ":7", "field::Id> (&)"),
        (KIND_PLAIN + ":4", '"PLANTED_METHOD") < ((const char*)"its field id is not its position in a table')]),
    ("a kind without its node-message field; a kind numbered past the registry", "compile", {
        KIND_HALF: KIND_TABLE_SOURCE % (77, ""),
        KIND_PAST: KIND_TABLE_SOURCE % (104, "kind.nodeMessageField = 5;"),
    }, [(KIND_HALF + ":13", "AttachmentKindHasItsNodeMessageField<77, false>"),
        (KIND_PAST + ":13", "AttachmentKindIdInTheRegistry<104, false>")]),
    ("a special-request kind without its case in the factory", "compile", {
        SELECTION: planted(SELECTION, "        BEACON_NG,", "        PLANTED_KIND,"),
        SENSOR: real(SENSOR),
    }, [(SENSOR + ":%d" % line_of(SENSOR, "switch (choice.kind)"), "'PLANTED_KIND' not handled in switch")]),
]


def load(name):
    spec = importlib.util.spec_from_file_location(name.replace("-", "_"), os.path.join(SCRIPTS, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def compile_planted(root, files, build):
    """The compiler's lines for each planted source, compiled with the flags the build gives its real folder."""
    sys.path.insert(0, SCRIPTS)
    compiled_sources = load("check-thread-safety").compiled_sources
    from clang_arguments import clang_arguments
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as database:
        entries = json.load(database)
    # Sources that include the generated encoder headers compile before the
    # build has made them: make just those (a script's work of seconds).
    subprocess.run(["cmake", "--build", build, "--target", "kestrova_protostream_encoder_headers"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, check=True)
    includes = sorted({"-I" + os.path.join(root, path[:path.index("src/main/cpp") + len("src/main/cpp")])
                       for path in files if "src/main/cpp/" in path})
    lines = []
    failed = False
    for path in sorted(p for p in files if p.endswith(".cpp")):
        folder = os.path.dirname(os.path.join(SOURCE_ROOT, path))
        entry = next(e for e in entries if any(os.path.dirname(source) == folder for source in compiled_sources(e)))
        arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        flags = clang_arguments(entry, with_source=False)
        result = subprocess.run([arguments[0]] + includes + flags + ["-fsyntax-only", "-Werror=switch",
                                                                     os.path.join(root, path)],
                                cwd=entry["directory"], env=dict(os.environ, LC_ALL="C"), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        failed = failed or result.returncode != 0
        lines += result.stdout.replace(os.path.join(root, ""), "").splitlines()
    return lines if failed else lines + ["(exit status 0)"]


def run_check(check, root, files):
    """The check's report lines over the tree at root."""
    if check == "compile":
        return compile_planted(root, files, BUILD)
    if check.startswith("leftovers"):
        # The tree's tmp/ stands for /tmp, empty as the run began; build/test-tmp is the run's folder.
        result = subprocess.run([sys.executable, os.path.join(SCRIPTS, "check-leftovers.py"), "--source", root,
                                 "--run-folder", os.path.join(root, "build", "test-tmp"), "--tmp",
                                 os.path.join(root, "tmp")] + check.split()[1:], input="", stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        lines = result.stdout.replace(os.path.join(root, ""), "").splitlines()
        return lines if result.returncode != 0 else lines + ["(exit status 0)"]
    if check == "compilePaths":
        # The check is given the tree through a link to it.
        link = os.path.join(root, "link")
        os.symlink(root, link)
        for path in (os.path.join(root, p) for p in files if p.startswith("build/")):
            with open(path, encoding="utf-8") as planted:
                text = planted.read().replace("@LINK@", link).replace("@REAL@", os.path.realpath(root))
            with open(path, "w", encoding="utf-8") as planted:
                planted.write(text)
        result = subprocess.run([sys.executable, os.path.join(SCRIPTS, "check-compile-paths.py"),
                                 os.path.join(link, "build"), link], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        lines = result.stdout.splitlines()
        return lines if result.returncode != 0 else lines + ["(exit status 0)"]
    if check == "locks":
        sys.path.insert(0, SCRIPTS)
        return load("check-locks").bare_lock_failures([], root)
    script = {"naming": "check-naming.py", "texts": "check-condition-texts.py", "layers": "check-layers.py",
              "nodeLines": "check-node-lines.py", "dumpwrites": "check-dump-writes.py"}[check]
    result = subprocess.run([sys.executable, os.path.join(SCRIPTS, script), root], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    lines = result.stdout.splitlines()
    return lines if result.returncode != 0 else lines + ["(exit status 0)"]


def write_tree(root, files, check):
    if check == "naming":
        files = dict(files)
        with open(os.path.join(SOURCE_ROOT, ANNOTATIONS), encoding="utf-8") as header:
            files[ANNOTATIONS] = header.read()
    for path, content in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as out:
            out.write(content if path == ANNOTATIONS else textwrap.dedent(content).strip("\n") + "\n")


def main():
    global BUILD
    BUILD = sys.argv[1] if len(sys.argv) > 1 else None
    failed = 0
    for name, check, files, expected in CASES:
        if check == "compile" and BUILD is None:
            print("skipped (no build directory given): " + name)
            continue
        with tempfile.TemporaryDirectory(prefix="kestrova-checks-") as root:
            write_tree(root, files, check)
            report = run_check(check, root, files)
        planted = [line for line in report if any(line.startswith(path + ":") for path in files)]
        problems = []
        if "(exit status 0)" in report:
            problems.append("the check passed")
        for position, remedy in expected:
            # The compiler names the planted line ("required from here") and
            # the rule it broke on lines of their own.
            if not any(line.startswith(position + ":") and (remedy in line or check == "compile") for line in planted) \
                    or not any(remedy in line for line in report):
                problems.append("no report at %s with \"%s\"" % (position, remedy))
        for line in planted:
            if check == "compile" and not re.search(r": (error|warning):", line):
                continue
            if not any(line.startswith(position + ":") for position, _ in expected):
                problems.append("unexpected report: " + line)
        print("%s: %s" % ("ok" if not problems else "FAILED", name))
        for problem in problems:
            print("    " + problem)
        if problems:
            print("    the check reported:\n" + "\n".join("      " + line for line in report))
        failed += bool(problems)
    cases = len(CASES)
    if BUILD is not None:
        cases += 1
        listed = subprocess.run(["ctest", "--test-dir", BUILD, "-N", "-L", "^check$"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True).stdout
        missing = [name for name in TEXT_CHECKS if not re.search(r"Test +#\d+: %s$" % re.escape(name), listed, re.M)]
        print("%s: the text checks run before the build (label check)" % ("ok" if not missing else "FAILED"))
        for name in missing:
            print("    %s is no test of the label check in %s: give it LABELS check" % (name, BUILD))
        failed += bool(missing)
    print("%d of %d cases failed" % (failed, cases))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
