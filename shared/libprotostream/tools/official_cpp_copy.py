#!/usr/bin/env python3
"""Copies the schema for the official C++ generator (tests only).

protoc --cpp_out declares <ENUM>_MIN, <ENUM>_MAX and <ENUM>_ARRAYSIZE beside
every enumeration, which collides with enumerations that have values of those
names (protocols.messages.timeseries.AGGREGATION_TYPE has AGGREGATION_TYPE_MIN
and AGGREGATION_TYPE_MAX).  The copy renames such an enumeration type by
appending "_"; value names, numbers and the wire form stay the same.

Usage: official_cpp_copy.py <proto directory> <output directory>
"""
import os
import re
import sys

from generated_file import write_if_changed


def main():
    source, target = sys.argv[1], sys.argv[2]
    files = {}
    for root, _, names in os.walk(source):
        for name in names:
            if name.endswith(".proto"):
                path = os.path.join(root, name)
                with open(path, encoding="utf-8") as stream:
                    files[os.path.relpath(path, source)] = stream.read()
    colliding = set()
    for text in files.values():
        for enum, body in re.findall(r"enum (\w+) \{([^}]*)\}", text):
            values = set(re.findall(r"(\w+) = -?\d+;", body))
            if values & {enum + "_MIN", enum + "_MAX", enum + "_ARRAYSIZE"}:
                colliding.add(enum)
    for relative, text in files.items():
        for enum in colliding:
            text = re.sub(r"(enum |\.)%s(?=[ ;{])" % enum, r"\g<1>%s_" % enum, text)
        write_if_changed(os.path.join(target, relative), text)


if __name__ == "__main__":
    main()
