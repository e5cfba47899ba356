#!/usr/bin/env python3
"""Fails when library code calls one of APR's printf functions other than
through util/AprFormat.cpp: APR reads no "%zu", "%lld", "%jd" or "%td" and
then hands every later conversion the wrong argument, so all formatted text
goes through the one formatter that reads C's length modifiers.

Usage: check-format-calls.py [source directory]   (default: the repository holding this script)
"""
import os
import re
import sys

from library_sources import library_sources, report

APR_PRINTF = re.compile(r"\bapr_(v?snprintf|p?v?sprintf|psprintf|vformatter|file_printf|brigade_v?printf)\s*\(")
FORMATTER = os.path.join("shared", "liblegacy", "src", "main", "cpp", "util", "AprFormat.cpp")


def main():
    os.chdir(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    failures = []
    for path in library_sources():
        if path == FORMATTER:
            continue
        with open(path, encoding="utf-8", errors="replace") as source:
            for number, text in enumerate(source, 1):
                if APR_PRINTF.search(text):
                    failures.append("%s:%d: calls APR's printf directly; use util::aprVsnprintf" % (path, number))
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
