#!/usr/bin/env python3
"""Breaks each source check on purpose: every case writes a small tree into a
scratch directory, runs one check over it and expects the check to fail with
the planted file, line and remedy, and to report nothing else of that tree.

Usage: test-checks.py   (CTest: check.checks)
"""
import importlib.util
import os
import subprocess
import sys
import tempfile
import textwrap

SCRIPTS = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(SCRIPTS)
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
        ("lib/src/main/cpp/Using.cpp:4", "use util::StdMutex"),
        ("lib/src/main/cpp/Using.cpp:5", "use util::StdMutex")]),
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
]


def load(name):
    spec = importlib.util.spec_from_file_location(name.replace("-", "_"), os.path.join(SCRIPTS, name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run_check(check, root):
    """The check's report lines over the tree at root."""
    if check == "locks":
        sys.path.insert(0, SCRIPTS)
        return load("check-thread-safety").bare_lock_failures([], root)
    script = {"naming": "check-naming.py", "texts": "check-condition-texts.py", "layers": "check-layers.py"}[check]
    result = subprocess.run([sys.executable, os.path.join(SCRIPTS, script), root], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    lines = result.stdout.splitlines()
    return lines if result.returncode != 0 else lines + ["(exit status 0)"]


def write_tree(root, files, check):
    if check == "naming":
        files = dict(files)
        with open(os.path.join(SOURCE_ROOT, ANNOTATIONS), encoding="utf-8") as header:
            files[ANNOTATIONS] = header.read()
    if check == "layers":
        files = dict(files)
        with open(os.path.join(SOURCE_ROOT, "STYLE.md"), encoding="utf-8") as style:
            files["STYLE.md"] = style.read()
    for path, content in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as out:
            out.write(content if path in (ANNOTATIONS, "STYLE.md") else textwrap.dedent(content).strip("\n") + "\n")


def main():
    failed = 0
    for name, check, files, expected in CASES:
        with tempfile.TemporaryDirectory(prefix="kestrova-checks-") as root:
            write_tree(root, files, check)
            report = run_check(check, root)
        planted = [line for line in report if any(line.startswith(path + ":") for path in files)]
        problems = []
        if "(exit status 0)" in report:
            problems.append("the check passed")
        for position, remedy in expected:
            if not any(line.startswith(position + ":") and remedy in line for line in planted):
                problems.append("no report at %s with \"%s\"" % (position, remedy))
        for line in planted:
            if not any(line.startswith(position + ":") for position, _ in expected):
                problems.append("unexpected report: " + line)
        print("%s: %s" % ("ok" if not problems else "FAILED", name))
        for problem in problems:
            print("    " + problem)
        if problems:
            print("    the check reported:\n" + "\n".join("      " + line for line in report))
        failed += bool(problems)
    print("%d of %d cases failed" % (failed, len(CASES)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
