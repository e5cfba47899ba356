#!/usr/bin/env python3
"""Fails when an input of a findings directory is not a seed of its fuzz
target: each file there must stand, byte for byte, in fuzz/corpus/<Target>/,
so that the replays (CTest fuzz.<Target>) run it from then on.

Usage: check-fuzz-findings.py <findings directory> [source directory]
A file named "<Target>-<anything>" belongs to <Target>; FINDING_TARGETS names
the target of the others, by the start of their name. README.md is the
directory's description, no input. A finding that is a script writes its
input (WRITTEN_SEEDS names the seed it wrote, which differs from run to run).
"""
import hashlib
import os
import sys

from library_sources import report

FINDING_TARGETS = {
    "cookie-": "CookieParseFuzz",
    "uem-debug-filter-": "UemDebugTextFuzz",
}
WRITTEN_SEEDS = {
    "jsagent-zip-bomb.py": "JsAgentArchiveFuzz/spaces-250mib-per-script",
}
NOT_INPUTS = {"README.md"}


def digest(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


def target_of(name, targets):
    for start, target in FINDING_TARGETS.items():
        if name.startswith(start):
            return target
    target = name.split("-", 1)[0]
    return target if target in targets else None


def failures(findings, source_root):
    corpus = os.path.join(source_root, "fuzz", "corpus")
    targets = set(os.listdir(corpus))
    found = []
    for name in sorted(os.listdir(findings)):
        path = os.path.join(findings, name)
        if name in NOT_INPUTS or not os.path.isfile(path):
            continue
        if name in WRITTEN_SEEDS:
            if not os.path.isfile(os.path.join(corpus, WRITTEN_SEEDS[name])):
                found.append("%s: the input it writes is not fuzz/corpus/%s: write it there"
                             % (path, WRITTEN_SEEDS[name]))
            continue
        target = target_of(name, targets)
        if target is None:
            found.append("%s: no fuzz target with a corpus is named by it: name its target in FINDING_TARGETS "
                         "of scripts/check-fuzz-findings.py" % path)
            continue
        seeds = os.path.join(corpus, target)
        if digest(path) not in {digest(os.path.join(seeds, seed)) for seed in os.listdir(seeds)}:
            found.append("%s: not a seed of %s: copy it into fuzz/corpus/%s/ under a name that says what it "
                         "catches" % (path, target, target))
    return found


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    source_root = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return report(failures(sys.argv[1], source_root))


if __name__ == "__main__":
    sys.exit(main())
