#!/usr/bin/env python3
"""Every difference between the node lines stands in one header,
nodejs/src/main/cpp/Node/NativeInterface/NiNodeLines.h, behind a name that
takes the right form on each line. Fails, with file, line and remedy, on any
use of a node or V8 version macro anywhere else (but the READS below), on a
piece of one's name pasted or handed to a macro to build it, on a run-time
test of the version (v8::V8::GetVersion, napi_get_node_version), and on a use
of a V8 name that the header's "Differs between lines: <names> -> <its own
name>" rows list (such a call compiles for one line and fails, or behaves
otherwise, on another). The header itself exports what a line can do, never
its version: its types, functions and bools are named for what a line can
do (no "node", "v8", "version", "line" or number among a name's words), and
a version macro stands only in an #if or #elif or a capability bool's value.

Usage: check-node-lines.py [source directory]   (default: the repository holding this script)
"""
import os
import re
import sys

from library_sources import code_only, report, sources

HEADER = "nodejs/src/main/cpp/Node/NativeInterface/NiNodeLines.h"
VERSION_MACRO = re.compile(r"\b(V8_(MAJOR|MINOR|BUILD|PATCH)_(VERSION|NUMBER|LEVEL)|NODE_(MAJOR|MINOR|PATCH)_VERSION|"
                           r"NODE_MODULE_VERSION|NODE_VERSION_AT_LEAST|NODE_VERSION(_[A-Z_]+)?|V8_VERSION_[A-Z_]+|"
                           r"NAPI_VERSION)\b")
# The names a macro could be built of: every run of a version macro's words
# short of the whole (V8, V8_MAJOR_, _VERSION, MAJOR_VERSION ...).
VERSION_NAMES = ("V8_MAJOR_VERSION", "V8_MINOR_VERSION", "V8_BUILD_NUMBER", "V8_PATCH_LEVEL", "V8_VERSION_STRING",
                 "NODE_MAJOR_VERSION", "NODE_MINOR_VERSION", "NODE_PATCH_VERSION", "NODE_MODULE_VERSION",
                 "NODE_VERSION_AT_LEAST", "NODE_VERSION_STRING", "NAPI_VERSION")
PIECES = {"_" * before + "_".join(words[start:end]) + "_" * after
          for words in (name.split("_") for name in VERSION_NAMES)
          for start in range(len(words)) for end in range(start + 1, len(words) + 1) if end - start < len(words)
          for before in (0, start > 0) for after in (0, end < len(words))}
# A piece that begins or ends with the underscore is one only to be pasted.
PASTED = re.compile(r"(\w+)\s*##|##\s*(\w+)")
ARGUMENTS = re.compile(r"\b\w+\s*\(([^()]*)\)")
RUN_TIME = re.compile(r"\bV8\s*::\s*GetVersion\b|\bnapi_get_node_version\b")
# What the header exports: a type, a function or a capability bool at namespace scope.
EXPORTED = re.compile(r"^\s*(?:using\s+(\w+)\s*=|(?:class|struct|union|enum(?:\s+class)?)\s+(\w+)|"
                      r"(?:(?:static|inline|constexpr)\s+)*constexpr\s+bool\s+(\w+)\s*=|"
                      r"[^=(]*?(\w+)\s*[(=])", re.S)
# The words of a name that tell a node line rather than what it can do.
LINE_WORDS = {"node", "v8", "version", "line", "major", "minor", "napi"}
# (file, macro): how many uses read a version without testing it, and why.
READS = {
    ("testing/addon/src/main/cpp/TestAddon.cpp", "NODE_MODULE_VERSION"): (
        1, "the module version the add-on was built for, which its test compares with node's"),
}
DIFFERS = re.compile(r"//\s*Differs between lines:\s*(.+?)\s*->\s*(\w+)")


def differing_names():
    """{V8 name: the header's name that serves every line}."""
    names = {}
    if os.path.isfile(HEADER):
        with open(HEADER, encoding="utf-8") as header:
            for match in DIFFERS.finditer(header.read()):
                for name in re.split(r"[,\s]+", match.group(1).strip()):
                    if name:
                        names[name] = match.group(2)
    return names


def built_versions(path, text):
    """file:line of each piece of a version macro's name pasted, or handed to a macro with another."""
    failures = []
    for number, line in enumerate(text.split("\n"), 1):
        pieces = [word for match in PASTED.finditer(line) for word in match.groups() if word in PIECES]
        pieces += [word for word in re.findall(r"\w+", line) if word in PIECES and "_" in (word[0], word[-1])]
        for match in ARGUMENTS.finditer(line):
            handed = [argument.strip() for argument in match.group(1).split(",") if argument.strip() in PIECES]
            pieces += handed if len(handed) > 1 else []
        if pieces:
            failures.append("%s:%d: builds a node or V8 version macro from its pieces (%s): test the line only in %s, "
                            "by the macro's whole name" % (path, number, ", ".join(sorted(set(pieces))), HEADER))
    return failures


def exported_version(number, macro):
    return ("%s:%d: exports the node line's version (%s): export what the line can do instead, a constexpr bool "
            "named for the capability or a name that takes each line's form" % (HEADER, number, macro.group(0)))


def exported_versions(text):
    """file:line of each of the header's declarations that exports the node line itself: one named for a version,
    or a version macro anywhere but an #if or #elif or a capability bool's value."""
    failures = []
    # Directives (continued lines too) end a declaration; only a condition may test the version.
    directive = re.compile(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", re.M)
    for match in directive.finditer(text):
        version = VERSION_MACRO.search(match.group(0))
        if version and not re.match(r"\s*#\s*(?:if|elif)\b", match.group(0)):
            failures.append(exported_version(text.count("\n", 0, match.start() + version.start()) + 1, version))
    code = directive.sub(lambda m: ";" + "\n" * m.group(0).count("\n") + " " * (len(m.group(0)) -
                                                                               m.group(0).count("\n") - 1), text)
    depth = 0
    start = 0
    for index, char in enumerate(code + ";"):
        if char not in "{};":
            continue
        statement, at = code[start:index], start
        start = index + 1
        number = text.count("\n", 0, at + len(statement) - len(statement.lstrip())) + 1
        if re.match(r"\s*namespace\b", statement) and char == "{":
            continue
        match = EXPORTED.match(statement)
        name = next((group for group in match.groups() if group), None) if match and depth == 0 else None
        words = {word.lower() for word in re.findall(r"[A-Z]+(?![a-z])|[A-Z]?[a-z]+|\d+", name or "")}
        if name and (words & LINE_WORDS or any(word.isdigit() for word in words)):
            failures.append("%s:%d: exports %s, a name for the node line: name what the line can do instead"
                            % (HEADER, number, name))
        version = VERSION_MACRO.search(statement)
        if version and not (match and match.group(3)):
            failures.append(exported_version(text.count("\n", 0, at + version.start()) + 1, version))
        depth += {"{": 1, "}": -1}.get(char, 0) if depth or char == "{" else 0
    return failures


def main():
    os.chdir(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    differing = differing_names()
    used = re.compile(r"\b(%s)\b" % "|".join(map(re.escape, differing))) if differing else None
    failures = []
    for path in sources():
        with open(path, encoding="utf-8", errors="replace") as source:
            text = code_only(source.read())
        failures += built_versions(path, text)
        if path == HEADER:
            failures += exported_versions(text)
            continue
        reads = {}
        for number, line in enumerate(text.split("\n"), 1):
            if RUN_TIME.search(line):
                failures.append("%s:%d: tests the node line at run time (%s): give the difference a name in %s, "
                                "with the node line that needs it, and call that name here"
                                % (path, number, RUN_TIME.search(line).group(0), HEADER))
            for macro in VERSION_MACRO.findall(line):
                row = (path, macro[0])
                reads[row] = reads.get(row, 0) + 1
                if reads[row] <= READS.get(row, (0, ""))[0]:
                    continue
                failures.append("%s:%d: uses the node line's version (%s) outside %s: give the difference a name there, "
                                "with the node line that needs it, and call that name here"
                                % (path, number, macro[0], HEADER))
            for name in sorted(set(used.findall(line))) if used else []:
                failures.append("%s:%d: %s differs between node lines: use %s from %s, which takes each line's form"
                                % (path, number, name, differing[name], HEADER))
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
