#!/usr/bin/env python3
"""Fails when code of a layer uses a layer above it: lower layers never
include higher ones, nor link them.

Usage: check-layers.py [source directory]   (default: the repository holding this script)

LAYERS is the one statement of the layers (STYLE.md points here). Rows go
from the lowest layer up; each names a folder and every folder below it that
it may use besides itself. Write them
all out, nothing is transitive; a row names only rows above it in the table,
so the layers have no cycle, and a row of a folder in shared/ names only
folders in shared/, so that the code every deliverable carries never reaches
up into one subsystem's folder. Rows of folders that are not in the tree yet are
skipped, so the table can run ahead of the code.

What is checked, for every folder of the table:
- its sources (below its src/main/cpp directories) include only its own
  headers and those of the folders its row names, in quotes or angle
  brackets;
- no code includes a header in a detail/ directory of another folder: those
  are the folder's internals, for its own sources, tests, benchmarks and fuzz
  targets (its public headers may include them); testing/ is another folder
  too;
- its tests (<folder>/test), benchmarks and fuzz targets (bench/<library
  target>/, fuzz/<library target>/, belonging to that target's folder) may
  also include test-only code (testing/);
- library code (below a src/main/cpp directory) includes a header by its
  path below a src/main/cpp directory, never relative to itself ("../x.h",
  "./x.h"): a path through ".." hides which folder or stage it reaches;
- its CMake dependency lists (kestrova_library DEPENDS, target_link_libraries,
  kestrova_add_tests DEPENDS, and those of bench/ and fuzz/ programs) name
  only project targets of the same folders; programs may also link testing/.
Generated headers: "*.pb-c.h", "*.pb.h" and the protostream encoders
("protostream/*.proto.h") belong to shared/libprotostream,
"kestrova/..." (the build version) to every folder.
"""
import os
import re
import sys

from library_sources import report

LAYERS = """
shared/liblegacy
shared/libutil            shared/liblegacy
shared/virtualization     shared/libutil shared/liblegacy
shared/osmetrics          shared/libutil shared/liblegacy
shared/processgroupid     shared/libutil shared/liblegacy
shared/mqcomm             shared/libutil shared/liblegacy
shared/libprotostream     shared/libutil shared/liblegacy
shared/libconfiguration   shared/processgroupid shared/virtualization shared/libutil shared/liblegacy
shared/libprotocol        shared/libprotostream shared/libconfiguration shared/libutil shared/liblegacy
shared/libcommunication   shared/libprotocol shared/libprotostream shared/libconfiguration shared/mqcomm
                          shared/virtualization shared/libutil shared/liblegacy
agent                     shared/libcommunication shared/libprotocol shared/libprotostream shared/libconfiguration
                          shared/mqcomm shared/processgroupid shared/osmetrics shared/virtualization shared/libutil
                          shared/liblegacy
correlation               agent shared/libcommunication shared/libprotocol shared/libprotostream
                          shared/libconfiguration shared/mqcomm shared/processgroupid shared/osmetrics
                          shared/virtualization shared/libutil shared/liblegacy
pathagent                 correlation agent shared/libcommunication shared/libprotocol shared/libprotostream
                          shared/libconfiguration shared/mqcomm shared/processgroupid shared/osmetrics
                          shared/virtualization shared/libutil shared/liblegacy
technology                correlation agent shared/libcommunication shared/libprotocol shared/libprotostream
                          shared/libconfiguration shared/mqcomm shared/processgroupid shared/osmetrics
                          shared/virtualization shared/libutil shared/liblegacy
nodejs                    technology pathagent correlation agent shared/libcommunication shared/libprotocol
                          shared/libprotostream shared/libconfiguration shared/mqcomm shared/processgroupid
                          shared/osmetrics shared/virtualization shared/libutil shared/liblegacy
loader                    shared/libcommunication shared/libprotocol shared/libprotostream shared/libconfiguration
                          shared/processgroupid shared/virtualization shared/libutil shared/liblegacy
nodeloader                shared/libconfiguration shared/libutil shared/liblegacy
dumpproc                  shared/processgroupid shared/libutil shared/liblegacy
testing                   * (test-only code may use every layer)
"""

# The crash-dump program's stage folders below STAGE_ROOT are layers in the
# same form: rows from the lowest up, each naming the stages its sources may
# include besides their own; "." is the files of STAGE_ROOT itself (the run and
# its modes). Every folder there needs a row.
STAGE_ROOT = "dumpproc/src/main/cpp/dumpproc"
STAGES = """
base
settings    base
privilege   settings base
unwinding   privilege settings base
capture     unwinding privilege settings base
summary     capture unwinding privilege settings base
tree        summary capture unwinding privilege settings base
.           tree summary capture unwinding privilege settings base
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
    # Its tests catch the exceptions the containers throw.
    ("shared/liblegacy", "util/BaseException.h"),
    # The crash-dump program names agent types as the agent does; it compiles
    # in that one table, not the configuration library.
    ("dumpproc", "agent/AgentType.h"),
}

# Upward links allowed on purpose, as (folder, target); each must still be needed.
LINK_EXCEPTIONS = {
    # What the legacy containers' upward includes above need.
    ("shared/liblegacy", "kestrova_util"),
}

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp")
# Quoted and angle-bracket includes: a project header named in angle brackets
# crosses layers as well; other angle-bracket names are system headers.
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
CMAKE_COMMAND = re.compile(r"\b(kestrova_library|add_library|add_executable|target_link_libraries|kestrova_add_tests)"
                           r"\s*\(([^()]*)\)", re.S)


def parse_layers(table=LAYERS):
    """Folder -> set of folders it may use ("*": all), in table order."""
    layers = {}
    folder = None
    for line in table.splitlines():
        if not line.strip():
            continue
        words = line.split("(")[0].split()
        if not line[0].isspace():
            folder, words = words[0], words[1:]
            layers[folder] = set()
        layers[folder].update(words)
    return layers


def check_table(layers):
    failures = []
    seen = set()
    for folder, allowed in layers.items():
        for other in sorted(allowed - {"*"}):
            if other not in layers:
                failures.append("LAYERS: %s may use %s, which has no row of its own" % (folder, other))
            elif other not in seen:
                failures.append("LAYERS: %s may use %s, whose row does not come before it" % (folder, other))
            elif folder.startswith("shared/") and not other.startswith("shared/"):
                failures.append("LAYERS: %s may use %s, which is not in shared/" % (folder, other))
        seen.add(folder)
    return failures


def is_detail(including_dir, name):
    """Whether the included header lies in a detail/ directory: a folder's
    internals, which only the folder itself (its sources, tests, benchmarks
    and fuzz targets) includes."""
    beside = os.path.normpath(os.path.join(including_dir, name))
    return "detail" in (beside if os.path.isfile(beside) else name).split("/")[:-1]


def cmake_commands(path):
    """(command, arguments) of the CMake file, comments removed."""
    with open(path, encoding="utf-8") as source:
        text = "\n".join(line.split("#")[0] if not line.lstrip().startswith("#") else "" for line in source)
    return [(match.group(1), match.group(2).split()) for match in CMAKE_COMMAND.finditer(text)]


# The fuzz targets' own driver and helpers: test-only code like testing/.
PROGRAM_SUPPORT = {"fuzz/support"}


def programs_per_library(kind):
    """Program target -> library target, for bench/ and fuzz/ (<library>/<Name>.cpp)."""
    prefix = {"bench": "bench_", "fuzz": "fuzz_"}[kind]
    programs = {}
    if os.path.isdir(kind):
        for library in sorted(os.listdir(kind)):
            directory = os.path.join(kind, library)
            if os.path.isdir(directory) and directory not in PROGRAM_SUPPORT:
                for name in os.listdir(directory):
                    if name.endswith(".cpp"):
                        programs[prefix + name[:-4]] = library
    return programs


def includes_in(directory, names):
    """(path, line number, INCLUDE match) of the include lines of the named
    source files in the directory."""
    for file_name in sorted(names):
        if file_name.endswith(SOURCE_SUFFIXES):
            path = os.path.join(directory, file_name)
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, text in enumerate(source, 1):
                    match = INCLUDE.match(text)
                    if match:
                        yield path, number, match


def stage_failures():
    """The crash-dump program's sources against STAGES: "dumpproc/<stage>/..."
    includes of a stage its row does not name."""
    stages = parse_layers(STAGES)
    failures = []
    seen = set()
    for stage, allowed in stages.items():
        failures += ["STAGES: %s may include %s, whose row does not come before it" % (stage, other)
                     for other in sorted(allowed - seen)]
        seen.add(stage)
    if not os.path.isdir(STAGE_ROOT):
        return failures
    order = " < ".join(stages)
    for directory, _, names in sorted(os.walk(STAGE_ROOT)):
        relative = os.path.relpath(directory, STAGE_ROOT)
        stage = relative.split("/")[0]
        if stage not in stages:
            failures.append("%s: the stage folder %s has no row in STAGES of scripts/check-layers.py"
                            % (directory, stage))
            continue
        for path, number, match in includes_in(directory, names):
            name = match.group(1) or match.group(2)
            parts = name.split("/")
            other = parts[1] if len(parts) > 2 else "."
            if parts[0] == "dumpproc" and other != stage and other not in stages[stage]:
                failures.append("%s:%d: \"%s\" belongs to the stage %s, which %s may not include "
                                "(stages from the lowest: %s): move what both need down a stage"
                                % (path, number, name, other, stage, order))
    return failures


def main():
    os.chdir(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    layers = parse_layers()
    failures = check_table(layers)
    present = [folder for folder in layers if os.path.isdir(folder)]

    # Project targets by folder, from the folders' CMake files.
    target_folder = {}
    cmake_files = {}  # folder -> its CMake files
    for folder in present:
        for directory, _, names in sorted(os.walk(folder)):
            if "CMakeLists.txt" in names:
                cmake_files.setdefault(folder, []).append(os.path.join(directory, "CMakeLists.txt"))
    for folder, paths in cmake_files.items():
        for path in paths:
            for command, arguments in cmake_commands(path):
                if command in ("kestrova_library", "add_library") and arguments and "$" not in arguments[0]:
                    target_folder[arguments[0]] = folder

    # Areas of code: (folder, directory, may use testing/).
    areas = []
    for folder in present:
        for directory, _, _ in os.walk(folder):
            if directory.endswith("/src/main/cpp"):
                areas.append((folder, directory, folder == "testing"))
        if os.path.isdir(folder + "/test"):
            areas.append((folder, folder + "/test", True))
    for kind in ("bench", "fuzz"):
        for library in sorted(set(programs_per_library(kind).values())):
            if library in target_folder:
                areas.append((target_folder[library], os.path.join(kind, library), True))
            else:
                failures.append("%s/%s: no folder of LAYERS builds the library %s" % (kind, library, library))
    library_roots = [(folder, directory) for folder, directory, _ in areas if directory.endswith("/src/main/cpp")]

    def folder_of(path):
        best = None
        for folder, directory, _ in areas:
            if path.startswith(directory + "/") and (best is None or len(directory) > len(best[1])):
                best = (folder, directory)
        return best[0] if best else None

    def owners_of(including_dir, name):
        """The folders owning the header; including_dir None: not looked up beside the includer."""
        relative = os.path.normpath(os.path.join(including_dir, name)) if including_dir is not None else None
        if relative is not None and os.path.isfile(relative):
            if any(relative.startswith(support + "/") for support in PROGRAM_SUPPORT):
                return {"testing"}
            owner = folder_of(relative)
            return {owner} if owner else {"*outside*"}
        owners = {folder for folder, root in library_roots if os.path.isfile(os.path.join(root, name))}
        if owners:
            return owners
        if name.endswith(".pb-c.h") or name.endswith(".pb.h") or name.endswith(".proto.h"):
            return {"shared/libprotostream"}
        if name.startswith("kestrova/"):
            return {"*generated*"}
        if os.path.isfile(os.path.join("testing/metadata", name)):
            return {"testing"}
        return set()

    def rooted_include(directory, name):
        """The remedy for a relative include: the header's path below its src/main/cpp directory."""
        target = os.path.normpath(os.path.join(directory, name))
        for _, root in library_roots:
            if target.startswith(root + "/"):
                return "include it as \"%s\"" % os.path.relpath(target, root)
        return "include it by its path below a src/main/cpp directory"

    used = set()
    for folder, area, testing_allowed in areas:
        allowed = layers[folder] | ({"testing"} if testing_allowed else set())
        nested = [directory for _, directory, _ in areas if directory.startswith(area + "/")]
        for directory, _, names in sorted(os.walk(area)):
            if any(directory == other or directory.startswith(other + "/") for other in nested):
                continue  # a library tree inside a test tree (testing/) is its own area
            for path, number, match in includes_in(directory, names):
                name = match.group(1) or match.group(2)
                if area.endswith("/src/main/cpp") and {".", ".."} & set(name.split("/")):
                    failures.append("%s:%d: \"%s\" is a relative include: %s" % (path, number, name,
                                                                              rooted_include(directory, name)))
                if match.group(1):
                    owners = owners_of(directory, name)
                else:
                    owners = owners_of(None, name)
                    if not owners:
                        continue
                where = "%s:%d: \"%s\"" % (path, number, name)
                if not owners:
                    failures.append("%s is not a header of any layer" % where)
                elif len(owners) > 1:
                    failures.append("%s exists in several layers: %s" % (where, " ".join(sorted(owners))))
                else:
                    owner = owners.pop()
                    if owner in (folder, "*generated*"):
                        continue
                    if is_detail(directory, name):
                        failures.append("%s is internal to %s (a detail/ header): include the public header "
                                        "that offers it, or move what is needed out of detail/"
                                        % (where, owner))
                        continue
                    if owner in allowed or "*" in allowed:
                        continue
                    if (folder, name) in EXCEPTIONS:
                        used.add((folder, name))
                        continue
                    failures.append("%s belongs to %s, which %s may not include" % (where, owner, folder))
    for folder, name in sorted(EXCEPTIONS - used):
        if folder in present:
            failures.append("exception (%s, %s) is no longer needed: remove it from scripts/check-layers.py"
                            % (folder, name))

    # Dependency lists.
    used_links = set()
    programs = {**programs_per_library("bench"), **programs_per_library("fuzz")}
    lists = []  # (CMake file, target, its folder, may use testing/, dependencies)
    for folder, paths in cmake_files.items():
        for path in paths:
            for command, arguments in cmake_commands(path):
                if not arguments or "$" in arguments[0]:
                    continue
                target, rest = arguments[0], arguments[1:]
                if command == "kestrova_add_tests":
                    lists.append((path, target + " tests", folder, True, rest))
                elif command in ("kestrova_library", "target_link_libraries"):
                    lists.append((path, target, folder, target not in target_folder, rest))
    for kind in ("bench", "fuzz"):
        path = os.path.join(kind, "CMakeLists.txt")
        if os.path.isfile(path):
            for command, arguments in cmake_commands(path):
                if command == "target_link_libraries" and arguments and arguments[0] in programs:
                    library = programs[arguments[0]]
                    if library in target_folder:
                        lists.append((path, arguments[0], target_folder[library], True, arguments[1:]))
    for path, target, folder, testing_allowed, dependencies in lists:
        allowed = layers[folder] | ({"testing"} if testing_allowed else set())
        for dependency in dependencies:
            owner = target_folder.get(dependency)
            if owner is None or owner == folder or owner in allowed or "*" in allowed:
                continue
            if (folder, dependency) in LINK_EXCEPTIONS:
                used_links.add((folder, dependency))
                continue
            failures.append("%s: %s links %s of %s, which %s may not use" % (path, target, dependency, owner, folder))
    for folder, dependency in sorted(LINK_EXCEPTIONS - used_links):
        if folder in present:
            failures.append("link exception (%s, %s) is no longer needed: remove it from scripts/check-layers.py"
                            % (folder, dependency))

    failures += stage_failures()
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
