"""The library sources the source checks read: C and C++ files below the
src/main/cpp folders of the current directory, build and hidden folders left
out, in a stable order."""
import os

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp")


def library_sources():
    """Yields each source's path relative to the current directory."""
    for directory, subdirectories, names in os.walk("."):
        subdirectories[:] = sorted(d for d in subdirectories if not d.startswith((".", "build")))
        if "/src/main/cpp" not in directory + "/":
            continue
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.normpath(os.path.join(directory, name))
