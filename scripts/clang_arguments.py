"""The compiler arguments of one compile_commands.json entry, made fit for the
clang tools that check the build's sources: no output file, no warning switch
(warnings are each check's own business) and no code-generation switch that
only g++ knows."""
import shlex

GCC_ONLY_FLAGS = {"-fno-gnu-unique"}


def clang_arguments(entry, with_source=True):
    """The arguments after the compiler; without "-c" and the file itself unless with_source."""
    arguments = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept = []
    skip_next = False
    for argument in arguments[1:]:
        if skip_next:
            skip_next = False
        elif argument == "-o":
            skip_next = True
        elif argument.startswith("-W") or argument in GCC_ONLY_FLAGS:
            continue
        elif with_source or argument not in ("-c", entry["file"]):
            kept.append(argument)
    return kept
