#!/usr/bin/env python3
"""Keeps the documented condition texts of scripts/condition-texts.txt what
they are, in library code (below src/main/cpp folders):
- a plain precondition check (KESTROVA_ASSERT, KESTROVA_REQUIRE_STATE,
  KESTROVA_REQUIRE_ARGUMENT) whose condition reads as a listed text fails: it
  takes the *_TEXT form with the text written out, so that renaming a
  variable cannot change it. "Reads as" ignores white space and trailing
  underscores of names, so that `!cp2cs_.empty()` is caught for the listed
  `!cp2cs.empty()` as well;
- a written-out text (a *_TEXT check's text) that differs from a listed text
  only in white space or trailing underscores fails: it is the listed text,
  drifted;
- every listed text stands as a string in library code, unless the comment
  line right above it in the list starts with "# not raised:" and says why
  the code has no such check; a text so marked that stands in the code fails
  too, so that the mark goes.

Usage: check-condition-texts.py [source directory]   (default: the repository holding this script)
"""
import os
import re
import sys

from library_sources import library_sources, report

CHECK = re.compile(r"\bKESTROVA_(ASSERT|REQUIRE_ARGUMENT|REQUIRE_STATE)(_TEXT)?\s*\(")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
# Adjacent string literals, which the compiler joins into one.
STRINGS = re.compile(r'"(?:\\.|[^"\\\n])*"(?:\s*"(?:\\.|[^"\\\n])*")*')
LITERAL = re.compile(r'"((?:\\.|[^"\\\n])*)"')
NOT_RAISED = "# not raised:"
LIST = os.path.join("scripts", "condition-texts.txt")


def arguments_of(text, start):
    """The macro's top-level arguments from start (just after its parenthesis), or None when it does not close."""
    depth = 0
    quote = None
    index = start
    arguments = []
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
        elif char == "," and depth == 0:
            arguments.append(text[start:index])
            start = index + 1
        elif char in ")]}":
            if depth == 0:
                return arguments + [text[start:index]]
            depth -= 1
        index += 1
    return None


def stringised(condition):
    """What the preprocessor's # makes of the condition: white space between tokens becomes one space."""
    return " ".join(COMMENT.sub(" ", condition).split())


def unquoted(literals):
    """The text of adjacent string literals (simple escapes only, as the texts use)."""
    joined = "".join(LITERAL.findall(literals))
    return re.sub(r"\\(.)", r"\1", joined)


def spelling(text):
    """The text with white space and the trailing underscores of names dropped."""
    return re.sub(r"(\w*[A-Za-z0-9])_+\b", r"\1", re.sub(r"\s+", "", text))


def read_list():
    """(text -> line in the list, set of the texts marked as not raised)."""
    texts = {}
    not_raised = set()
    marked = False
    with open(LIST, encoding="utf-8") as listed:
        for number, line in enumerate(listed, 1):
            line = line.rstrip("\n")
            if line.startswith(NOT_RAISED):
                marked = True
            elif line.startswith("#") or not line.strip():
                continue
            else:
                texts[line] = number
                if marked:
                    not_raised.add(line)
                marked = False
    return texts, not_raised


def main():
    os.chdir(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    documented, not_raised = read_list()
    by_spelling = {}
    for text in documented:
        by_spelling.setdefault(spelling(text), text)
    failures = []
    standing = set()
    for path in library_sources():
        with open(path, encoding="utf-8", errors="replace") as source:
            text = COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), source.read())
        standing.update(unquoted(match.group(0)) for match in STRINGS.finditer(text))
        for match in CHECK.finditer(text):
            line_start = text.rfind("\n", 0, match.start()) + 1
            if text[line_start:match.start()].lstrip().startswith("#"):
                continue  # the macro's own definition
            arguments = arguments_of(text, match.end())
            if arguments is None:
                continue
            line = text.count("\n", 0, match.start()) + 1
            condition = stringised(arguments[0])
            listed = by_spelling.get(spelling(condition))
            if not match.group(2) and listed is not None:
                failures.append("%s:%d: KESTROVA_%s(%s) takes its documented text from the code's spelling: "
                                "use KESTROVA_%s_TEXT(condition, \"%s\")"
                                % (path, line, match.group(1), condition, match.group(1), listed))
            elif match.group(2) and len(arguments) > 1 and STRINGS.fullmatch(arguments[1].strip()):
                written = unquoted(arguments[1].strip())
                listed = by_spelling.get(spelling(written))
                if written not in documented and listed is not None:
                    failures.append("%s:%d: the text \"%s\" is the documented \"%s\" drifted: write it as listed "
                                    "(%s:%d)" % (path, line, written, listed, LIST, documented[listed]))
    for text, number in sorted(documented.items(), key=lambda item: item[1]):
        if text in not_raised and text in standing:
            failures.append("%s:%d: \"%s\" stands in library code again: remove its \"%s\" line"
                            % (LIST, number, text, NOT_RAISED))
        elif text not in not_raised and text not in standing:
            failures.append("%s:%d: \"%s\" stands nowhere in library code: restore the check that raises it "
                            "(a *_TEXT check with this text), or say above it \"%s\" and why"
                            % (LIST, number, text, NOT_RAISED))
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
