"""What the source checks share: the C and C++ files they read (all of them,
or the library sources below the src/main/cpp folders), the code of a file
without its comments and literals, and the report of their failures."""
import os
import re

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
# Left out besides hidden and build folders: what package managers and Python make.
SKIPPED_FOLDERS = ("node_modules", "__pycache__")
COMMENT_OR_LITERAL = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def sources():
    """Yields each C and C++ file's path relative to the current directory,
    build, hidden and package folders left out, in a stable order."""
    for directory, subdirectories, names in os.walk("."):
        subdirectories[:] = sorted(d for d in subdirectories
                                   if not d.startswith((".", "build")) and d not in SKIPPED_FOLDERS)
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.normpath(os.path.join(directory, name))


def library_sources():
    """Yields each of those below a src/main/cpp folder."""
    return (path for path in sources() if "/src/main/cpp/" in "/" + path)


def code_only(text, literals=True):
    """The text with comments (and string and character literals, unless
    literals is false) replaced by spaces: offsets and lines stay."""
    def blank(match):
        kept = not literals and match.group(0)[0] != "/"
        return match.group(0) if kept else re.sub(r"[^\n]", " ", match.group(0))
    return COMMENT_OR_LITERAL.sub(blank, text)


def report(failures):
    """Prints each failure; the exit status, 1 with any."""
    for failure in failures:
        print(failure)
    return 1 if failures else 0
