#!/usr/bin/env python3
"""Fails when a plain precondition check (KESTROVA_ASSERT, KESTROVA_REQUIRE_STATE,
KESTROVA_REQUIRE_ARGUMENT) in library code gets a documented condition text
from its source spelling: the preprocessor's text of the condition equals a
line of scripts/condition-texts.txt. Such a check takes the *_TEXT form with
the text written out, so that renaming a variable cannot change it.

Usage: check-condition-texts.py [source directory]   (default: the repository holding this script)
"""
import os
import re
import sys

from library_sources import library_sources

CHECK = re.compile(r"\bKESTROVA_(ASSERT|REQUIRE_ARGUMENT|REQUIRE_STATE)\s*\(")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)


def condition_of(text, start):
    """The macro's argument from start (just after its parenthesis), or None when it does not close."""
    depth = 0
    quote = None
    index = start
    while index < len(text):
        char = text[index]
        if quote:
            if char == "\\":
                index += 1
            elif char == quote:
                quote = None
        elif char in "\"'":
            quote = char
        elif char in "([{":
            depth += 1
        elif char in ")]}":
            if depth == 0:
                return text[start:index]
            depth -= 1
        index += 1
    return None


def stringised(condition):
    """What the preprocessor's # makes of the condition: white space between tokens becomes one space."""
    return " ".join(COMMENT.sub(" ", condition).split())


def main():
    os.chdir(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    with open(os.path.join("scripts", "condition-texts.txt"), encoding="utf-8") as listed:
        documented = {line.rstrip("\n") for line in listed if line.strip() and not line.startswith("#")}
    failures = []
    for path in library_sources():
        with open(path, encoding="utf-8", errors="replace") as source:
            text = source.read()
        for match in CHECK.finditer(text):
            line_start = text.rfind("\n", 0, match.start()) + 1
            if text[line_start:match.start()].lstrip().startswith("#"):
                continue  # the macro's own definition
            condition = condition_of(text, match.end())
            if condition is not None and stringised(condition) in documented:
                failures.append("%s:%d: KESTROVA_%s(%s) takes its documented text from the code's spelling: "
                                "use KESTROVA_%s_TEXT(condition, \"%s\")"
                                % (path, text.count("\n", 0, match.start()) + 1, match.group(1),
                                   stringised(condition), match.group(1), stringised(condition)))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
