#!/usr/bin/env python3
"""Fails on a lock the thread-safety analysis cannot see, from the text of the
sources alone (no compilation, a few seconds): CTest check.locks, label
"check", which the test command runs before the build.

Usage: check-locks.py [source directory]   (default: the repository holding this script)

In the sources and headers below every src/main/cpp folder it fails on a bare
lock: any mention, in any form (a variable, a member, a pointer, a
unique_ptr, a template argument), of a lock type that is no capability
(std::mutex and the other standard mutexes, spelt with spaces around "::" or
unqualified after a using-directive, Boost's mutexes, pthread and APR locks,
SpinWord), since nothing it guards would be checked; util::StdMutex,
util::StdRecursiveMutex, util::CompactSpinLock and the other util locks are
capabilities. So that no lock type comes in under another name, it fails on a
using-directive of std or Boost (or of a namespace inside them) and on a
namespace alias of them. It fails on a private guard class as well: a class
whose destructor releases a lock, other than the project's guards, which the
analysis knows. And it fails on a lock member or variable (of a util lock
type) that no annotation of its file or of the file's header or source names,
unless the comment right above it says why it "Guards no field". The test
stand-ins under testing/ are left out of this last rule. Each failure names
file, line and remedy.

The analysis itself (clang's -Wthread-safety over the compiled sources) is
scripts/check-thread-safety.py, a build step per library.
"""
import os
import re
import sys

from library_sources import code_only, report

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Lock types that are no capability. Matched as words in the code, comments and
# texts left out, so that every form of declaration is caught; white space may
# stand around "::".
STD_LOCK = r"(?:recursive_|timed_|recursive_timed_|shared_|shared_timed_)?mutex"
BARE_LOCK = re.compile(r"\bstd\s*::\s*" + STD_LOCK + r"\b"
                       r"|\bboost\s*::\s*(?:\w+\s*::\s*)*\w*mutex\b"
                       r"|\bpthread_(?:mutex|rwlock|spinlock)_t\b"
                       r"|\bapr_(?:thread_mutex|thread_rwlock|proc_mutex|global_mutex)_t\b"
                       r"|\b(?:util\s*::\s*)?SpinWord\b")
# After "using namespace std;" (or boost), or a using-declaration of one of
# their mutexes, the mutex names stand unqualified: then a mutex name used as a
# type (before a name, "*", "&" or ">", or after "new") is a bare lock too. A
# variable called mutex, or a member reached by "." or "->", is none.
USING_LOCK_NAMESPACE = re.compile(r"\busing\s+namespace\s+(?:::\s*)?(?:std|boost)\b"
                                  r"|\busing\s+(?:::\s*)?(?:std|boost)\s*::\s*(?:\w+\s*::\s*)*\w*mutex\b")
UNQUALIFIED_LOCK = re.compile(r"(?<![\w:.>])(?:recursive_|timed_|recursive_timed_|shared_|shared_timed_|upgrade_)?"
                              r"mutex\b(?=[ \t]*(?:[*&>]|[A-Za-z_]))|\bnew\s+(?:\w+_)?mutex\b")
PREPROCESSOR_LINE = re.compile(r"^[ \t]*#[^\n]*", re.M)
# A lock type reached through a using-directive of std or Boost (in this file
# or in a header it includes) or through a namespace alias of them escapes the
# patterns above, so production code has neither: it names std:: and boost::
# (and their nested namespaces) in full.
OPEN_NAMESPACE = re.compile(r"\busing\s+namespace\s+(?:::\s*)?(std|boost)\b(?:\s*::\s*\w+)*\s*;"
                            r"|\bnamespace\s+\w+\s*=\s*(?:::\s*)?(std|boost)\b(?:\s*::\s*\w+)*\s*;")
# Files whose bare locks stay, with the reason; an entry that no longer
# matches fails the check so that it is removed.
BARE_LOCK_EXCEPTIONS = {
    "shared/libutil/src/main/cpp/util/SpinLock.h": "the spin lock's own word",
    "shared/libutil/src/main/cpp/util/SpinLock.cpp": "the spin lock's own word",
    "shared/libutil/src/main/cpp/util/CompactSpinLock.h": "the compact spin lock's own word",
    "shared/libutil/src/main/cpp/util/StdMutex.h": "the standard mutexes made capabilities",
    "shared/libutil/src/main/cpp/util/RobustMutex.h": "the robust pthread mutex made a capability",
    "shared/libutil/src/main/cpp/util/Mutex.h": "the APR mutex made a capability",
    "shared/libutil/src/main/cpp/util/NonReentrantMonitor.h": "the APR mutex of a capability",
    "shared/libutil/src/main/cpp/util/NonReentrantAtomicLock.h": "the APR mutex of a capability",
    "shared/libutil/src/main/cpp/util/AprPool.cpp": "the mutex APR's allocator takes, which APR holds",
    "dumpproc/src/main/cpp/dumpproc/capture/CoreCapture.cpp": "a start handshake waited on with std::condition_variable",
}
# The project's guards; a class elsewhere whose destructor releases a lock is
# a private guard, which the analysis cannot follow unless annotated, and
# which STYLE.md rules out either way.
GUARD_FILES = {
    "shared/libutil/src/main/cpp/util/LockGuard.h",
    "shared/libutil/src/main/cpp/util/ScopedLock.h",
    "shared/libutil/src/main/cpp/util/ReadLockGuard.h",
}
# Guards that stay, with the reason; an entry that no longer matches fails.
GUARD_EXCEPTIONS = {
    "correlation/src/main/cpp/correlation/detail/AttachmentLockHolder.h":
        "holds nothing for a null attachment, which no annotated guard can say",
    "agent/src/main/cpp/agent/multiprocess/SharedLockWord.h":
        "a lock word in shared memory, which no capability object stands for",
    "agent/src/main/cpp/agent/ConcurrentCachedStrings.cpp": "the cache's own atomic write lock, no capability",
}
DESTRUCTOR = re.compile(r"~(\w+)\s*\(\s*\)[^{;]*\{")
# Another object's lock: a lock's own destructor releasing itself is no guard.
RELEASE_CALL = re.compile(r"(?:(?:\.|->)\s*unlock\w*|\b\w+_unlock|\bRelease)\s*\(")
# A lock declared as a member or variable of one of the capability types.
LOCK_DECLARATION = re.compile(r"^[ \t]*(?:(?:mutable|static|inline)\s+|alignas\([^)]*\)\s*)*(?:util::)?"
                              r"(?:StdMutex|StdRecursiveMutex|Mutex|SpinLock|CompactSpinLock|RobustMutex|"
                              r"NonReentrantMonitor|NonReentrantAtomicLock|ProcessMutex|ProcessThreadMutex|"
                              r"AtomicReadWriteLock|TypedReadWriteLock<[^>]*>)\s+(\w+)\s*(?=[;{=(]|KESTROVA_)", re.M)
ANNOTATION = re.compile(r"KESTROVA_(?:PT_)?(?:GUARDED_BY|REQUIRES(?:_SHARED)?|EXCLUDES|ACQUIRE(?:_SHARED)?|"
                        r"RELEASE(?:_SHARED)?|ACQUIRED_(?:BEFORE|AFTER)|RETURN_CAPABILITY|ASSERT_CAPABILITY|"
                        r"TRY_ACQUIRE)\s*\(((?:[^()]|\([^()]*\))*)\)")
NO_FIELD_REASON = "Guards no field"


def block_end(text, start):
    """The index after the brace that closes the block opened just before start."""
    depth = 1
    index = start
    while depth and index < len(text):
        if text[index] == "{":
            depth += 1
        elif text[index] == "}":
            depth -= 1
        index += 1
    return index


def private_guards(code):
    """(line, class) of each destructor outside the project's guards that releases a lock."""
    found = []
    for match in DESTRUCTOR.finditer(code):
        if RELEASE_CALL.search(code, match.end(), block_end(code, match.end())):
            found.append((code.count("\n", 0, match.start()) + 1, match.group(1)))
    return found


def unnamed_locks(path, text, code):
    """(line, name) of each lock declared in the file that no annotation names and no comment explains."""
    named = set()
    stem = os.path.splitext(path)[0]
    for sibling in {path, stem + ".h", stem + ".cpp"}:
        if os.path.exists(sibling):
            with open(sibling, encoding="utf-8", errors="replace") as source:
                for annotation in ANNOTATION.findall(code_only(source.read())):
                    named.update(re.findall(r"\w+", annotation))
    lines = text.split("\n")
    found = []
    for match in LOCK_DECLARATION.finditer(code):
        if match.group(1) in named:
            continue
        line = code.count("\n", 0, match.start()) + 1
        above = []
        index = line - 2
        # One comment may stand above several locks declared in a row.
        while index >= 0 and (lines[index].strip().startswith("//") or LOCK_DECLARATION.match(lines[index])):
            above.append(lines[index])
            index -= 1
        if not any(NO_FIELD_REASON in comment for comment in above):
            found.append((line, match.group(1)))
    return found


def bare_lock_failures(parts=(), source_root=SOURCE_ROOT):
    """The bare locks and private guard classes in the sources and headers below src/main/cpp folders."""
    failures = []
    for root, directories, files in os.walk(source_root):
        directories[:] = [d for d in directories if not d.startswith(".") and d != "build"
                          and not d.startswith("build-")]
        if "/src/main/cpp" not in root + "/":
            continue
        for name in files:
            if not name.endswith((".h", ".hpp", ".cpp", ".cc")):
                continue
            path = os.path.join(root, name)
            relative = os.path.relpath(path, source_root)
            if parts and not any(part in path for part in parts):
                continue
            with open(path, encoding="utf-8", errors="replace") as source:
                text = source.read()
            code = code_only(text)
            lines = code.split("\n")
            found = [code.count("\n", 0, m.start()) + 1 for m in BARE_LOCK.finditer(code)]
            if USING_LOCK_NAMESPACE.search(code):
                statements = PREPROCESSOR_LINE.sub(lambda m: " " * len(m.group(0)), code)
                found += [code.count("\n", 0, m.start()) + 1 for m in UNQUALIFIED_LOCK.finditer(statements)]
            if relative in BARE_LOCK_EXCEPTIONS:
                if not found:
                    failures.append("%s has no bare lock any more: remove it from BARE_LOCK_EXCEPTIONS" % relative)
            else:
                failures.extend("%s:%d: bare lock, no capability: %s: use util::StdMutex, util::StdRecursiveMutex "
                                "or util::CompactSpinLock" % (relative, line, lines[line - 1].strip())
                                for line in sorted(set(found)))
            for match in OPEN_NAMESPACE.finditer(code):
                what = "using-directive" if match.group(1) else "namespace alias"
                failures.append("%s:%d: %s of %s: a lock type reached through it escapes this check: write %s:: out "
                                "in full" % (relative, code.count("\n", 0, match.start()) + 1, what,
                                             match.group(1) or match.group(2), match.group(1) or match.group(2)))
            guards = private_guards(code)
            if relative in GUARD_EXCEPTIONS:
                if not guards:
                    failures.append("%s has no private guard any more: remove it from GUARD_EXCEPTIONS" % relative)
            elif relative not in GUARD_FILES:
                failures.extend("%s:%d: private guard class %s: hold the lock through util::LockGuard, "
                                "util::ScopedLock or util::ReadLockGuard" % (relative, line, guard)
                                for line, guard in guards)
            if not relative.startswith("testing/") and relative not in BARE_LOCK_EXCEPTIONS:
                failures.extend("%s:%d: lock %s guards nothing the analysis knows: name it in the annotations of "
                                "what it guards, or say above it why it \"%s\"" % (relative, line, name, NO_FIELD_REASON)
                                for line, name in unnamed_locks(path, text, code))
    return failures


def main():
    failures = bare_lock_failures((), os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else SOURCE_ROOT)
    status = report(failures)
    print("lock check: %d bare locks, namespaces opened, private guards or unnamed locks" % len(failures))
    return status


if __name__ == "__main__":
    sys.exit(main())
