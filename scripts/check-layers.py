#!/usr/bin/env python3
"""Fails when a library includes a header of a layer above it: lower layers
never include higher ones.

Usage: check-layers.py [source directory]   (default: the repository holding this script)

A folder's headers are the files below its src/main/cpp directories. Each row
of LAYERS names a folder and every folder whose headers it may include besides
its own; write them all out, nothing is transitive. Rows of folders that are
not in the tree yet are skipped, so the table can run ahead of the code.
Generated headers: "*.pb-c.h", "*.pb.h" and the protostream encoders
("protostream/*.proto.h") belong to shared/libprotostream,
"kestrova/..." (the build version) to every folder.
"""
import os
import re
import sys

LAYERS = """
shared/liblegacy
shared/libutil            shared/liblegacy
virtualization            shared/libutil shared/liblegacy
osmetrics                 shared/libutil shared/liblegacy
shared/libconfiguration   processgroupid virtualization shared/libutil shared/liblegacy
mqcomm                    shared/libconfiguration shared/libutil shared/liblegacy
shared/libprotostream     shared/libutil shared/liblegacy
shared/libprotocol        shared/libprotostream shared/libconfiguration shared/libutil shared/liblegacy
shared/libcommunication   shared/libprotocol shared/libprotostream mqcomm shared/libconfiguration virtualization
                          shared/libutil shared/liblegacy
processgroupid            shared/libutil shared/liblegacy
agent                     processgroupid shared/libcommunication shared/libprotocol shared/libprotostream mqcomm
                          shared/libconfiguration osmetrics virtualization shared/libutil shared/liblegacy
correlation               agent processgroupid shared/libcommunication shared/libprotocol shared/libprotostream
                          mqcomm shared/libconfiguration osmetrics virtualization shared/libutil shared/liblegacy
pathagent                 correlation agent processgroupid shared/libcommunication shared/libprotocol
                          shared/libprotostream mqcomm shared/libconfiguration osmetrics virtualization
                          shared/libutil shared/liblegacy
technology                correlation agent processgroupid shared/libcommunication shared/libprotocol
                          shared/libprotostream mqcomm shared/libconfiguration osmetrics virtualization
                          shared/libutil shared/liblegacy
nodejs                    technology pathagent correlation agent processgroupid shared/libcommunication shared/libprotocol
                          shared/libprotostream mqcomm shared/libconfiguration osmetrics virtualization
                          shared/libutil shared/liblegacy
loader                    processgroupid shared/libcommunication shared/libprotocol shared/libprotostream
                          shared/libconfiguration virtualization shared/libutil shared/liblegacy
nodeloader                shared/libconfiguration shared/libutil shared/liblegacy
dumpproc                  processgroupid shared/libutil shared/liblegacy
testing                   * (test-only code may include every layer)
"""

# Upward includes allowed on purpose, as (folder, header). Each must still be
# needed: an exception that nothing uses fails the check too.
EXCEPTIONS = {
    # The legacy containers throw the utility library's exceptions and lock
    # with its mutex and pool.
    ("shared/liblegacy", "util/AprPool.h"),
    ("shared/liblegacy", "util/Mutex.h"),
    ("shared/liblegacy", "util/OutOfRangeException.h"),
    ("shared/liblegacy", "util/ThrowWithLocation.h"),
    # The crash-dump program names agent types as the agent does; it compiles
    # in that one table, not the configuration library.
    ("dumpproc", "agent/AgentType.h"),
}

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def parse_layers():
    """Folder -> set of folders it may include ("*": all), in table order."""
    layers = {}
    folder = None
    for line in LAYERS.splitlines():
        if not line.strip():
            continue
        words = line.split("(")[0].split()
        if not line[0].isspace():
            folder, words = words[0], words[1:]
            layers[folder] = set()
        layers[folder].update(words)
    return layers


def main():
    os.chdir(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    layers = parse_layers()
    present = [folder for folder in layers if os.path.isdir(folder)]
    roots = []  # (folder, root directory)
    for folder in present:
        for directory, _, _ in os.walk(folder):
            if directory.endswith("/src/main/cpp"):
                roots.append((folder, directory))

    def folder_of(path):
        for folder, root in roots:
            if path.startswith(root + "/"):
                return folder
        return None

    def owners_of(including_dir, name):
        if os.path.isfile(os.path.join(including_dir, name)):
            return {folder_of(os.path.join(including_dir, name))}
        owners = {folder for folder, root in roots if os.path.isfile(os.path.join(root, name))}
        if owners:
            return owners
        if name.endswith(".pb-c.h") or name.endswith(".pb.h") or name.endswith(".proto.h"):
            return {"shared/libprotostream"}
        if name.startswith("kestrova/"):
            return {"*generated*"}
        return set()

    failures = []
    for folder, allowed in layers.items():
        for unknown in sorted(allowed - set(layers) - {"*"}):
            failures.append("LAYERS: %s may include %s, which has no row of its own" % (folder, unknown))
    used = set()
    for folder, root in roots:
        allowed = layers[folder]
        for directory, _, names in sorted(os.walk(root)):
            for file_name in sorted(names):
                if not file_name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, file_name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, text in enumerate(source, 1):
                        match = INCLUDE.match(text)
                        if not match:
                            continue
                        name = match.group(1)
                        owners = owners_of(directory, name)
                        where = "%s:%d: \"%s\"" % (path, number, name)
                        if not owners:
                            failures.append("%s is not a header of any layer" % where)
                        elif len(owners) > 1:
                            failures.append("%s exists in several layers: %s" % (where, " ".join(sorted(owners))))
                        else:
                            owner = owners.pop()
                            if owner in (folder, "*generated*") or owner in allowed or "*" in allowed:
                                continue
                            if (folder, name) in EXCEPTIONS:
                                used.add((folder, name))
                                continue
                            failures.append("%s belongs to %s, which %s may not include" % (where, owner, folder))
    for folder, name in sorted(EXCEPTIONS - used):
        if folder in present:
            failures.append("exception (%s, %s) is no longer needed: remove it from scripts/check-layers.py"
                            % (folder, name))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
