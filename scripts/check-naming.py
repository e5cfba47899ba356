#!/usr/bin/env python3
"""Checks the naming rules of STYLE.md over universal-ctags' tags of the
sources (no compilation, a few seconds):
- private and protected data members end in an underscore, static members
  and public fields have none;
- types (classes, structs, unions, enums, typedefs and aliases) are
  UpperCamelCase, functions and methods lowerCamelCase, but for the names in
  NAME_EXCEPTIONS, which the code does not choose;
- no library source (below src/main/cpp) calls a test hook (a function whose
  name ends in ForTest); tests call them.

Usage: check-naming.py [source directory]   (default: the repository holding this script)
Checked are the C and C++ files below src/main/cpp and test folders; code
between #if and #endif is read in every branch. The annotation macros of
util/ThreadAnnotations.h are read from that header and skipped, so a field
annotated KESTROVA_GUARDED_BY(...) is still seen as a field. CTAGS names the
ctags program (default: ctags; Debian's universal-ctags).

Each rule is a function in RULES; each name exception a row with its reason,
and a row that no longer matches any name fails, so that it is removed.
"""
import json
import os
import re
import subprocess
import sys

from library_sources import code_only, report

CHECKED_PATH = re.compile(r"(^|/)(src/main/cpp|test)/")
LIBRARY_PATH = re.compile(r"(^|/)src/main/cpp/")
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
ANNOTATION_HEADER = "shared/libutil/src/main/cpp/util/ThreadAnnotations.h"
DEFINE = re.compile(r"^\s*#\s*define\s+(\w+)(\()?", re.M)

LOWER_CAMEL = re.compile(r"^[a-z][A-Za-z0-9]*$")
UPPER_CAMEL = re.compile(r"^[A-Z][A-Za-z0-9]*$")
# Macros of the test frameworks that read like function definitions to ctags
# (the tree's own macros are learnt from its #defines).
FRAMEWORK_MACROS = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P", "TYPED_TEST_SUITE",
                    "TYPED_TEST_SUITE_P", "REGISTER_TYPED_TEST_SUITE_P", "INSTANTIATE_TEST_SUITE_P",
                    "INSTANTIATE_TYPED_TEST_SUITE_P", "BENCHMARK", "BENCHMARK_TEMPLATE", "BENCHMARK_MAIN"}

# Names the code does not choose: (kind, path pattern, name pattern, reason).
# kind is "function" or "type"; both patterns must match whole (the path
# relative to the source directory).
NAME_EXCEPTIONS = [
    ("function", r"(shared/processgroupid|dumpproc)/src/main/cpp/.*",
     r"(processgroupid|pgiutil|inproc|libc|ptracehelper|GoTechDetector|dumpproc)_[A-Za-z][A-Za-z0-9]*",
     "the C-style functions of the process-group and crash-dump code: module prefix, underscore, camelCase"),
    ("function", r"loader/src/main/cpp/.*",
     r"Agent_On(Load|Attach|Unload)|Dll(Main|GetClassObject|CanUnloadNow)|get_module|sdkagent_abi_\w+",
     "entry points the hosts look up by these names (JVMTI, COM, PHP, the SDK)"),
    ("function", r"dumpproc/src/main/cpp/dumpproc/unwinding/CoreHandle\.cpp", r"_Ux86_64_dwarf_search_unwind_table",
     "libunwind's function, replaced by the program"),
    ("function", r".*/test/.*", r"SetUp|TearDown|SetUpTestSuite|TearDownTestSuite",
     "GoogleTest's fixture hooks"),
    ("function", r"nodejs/src/main/cpp/Node/NativeInterface/HsStream\.(h|cpp)",
     r"EndOfStream|GetChunkSize|WriteAsciiChunk|WriteHeapStatsChunk", "V8's output stream interface"),
    ("function", r"nodejs/src/main/cpp/Node/NativeInterface/.*", r"Init|New",
     "the add-on's wrapped classes: Init registers the class, New constructs from JavaScript"),
    ("function", r".*", r"push_back|pop_back|emplace_hint|key_comp|lower_bound|c_str",
     "the standard containers' interface, which these containers take over"),
    ("function", r"shared/libutil/src/main/cpp/util/MD5\.cpp", r"[FGHI]", "MD5's auxiliary functions"),
    ("function", r"pathagent/src/main/cpp/agent/multiprocess/MultiProcessHandler\.(h|cpp)",
     r"atfork_(prepare|parent|child)", "documented names"),
    ("function", r"shared/libutil/src/main/cpp/agent/filesystem/(AprFilesystem|FilesystemInterface)\.(h|cpp)",
     r"create_directory|move_file|remove_all", "documented names, after std::filesystem"),
    ("function", r"shared/.*/src/main/cpp/.*",
     r"get_cloud_data|get_paas_vendor_data|get_strings|get_curl_method|get_field_by_name_ignore_case|"
     r"format_attributes|log_message", "documented names"),
    ("function", r"shared/liblegacy/src/main/cpp/util/(Bin|String)\.(h|cpp)", r"AssertIndexInRange", "documented name"),
    ("function", r"shared/libprotocol/src/main/cpp/agent/communication/Target\.(h|cpp)", r"Server|Collector",
     "documented names of the two kinds of target"),
    ("function", r"loader/test/(hosts|stubs)/.*", r"\w+",
     "the C functions of the host programs and agent libraries these stand-ins imitate"),
    ("function", r"dumpproc/test/(helpers|libs)/.*",
     r"kestrova_test_\w+|level_(one|two|three)|overflow_stack|recurse_deep|stripped_test_entry|wait_here",
     "C functions the tests find by name in symbol tables and stack traces"),
    ("function", r"shared/processgroupid/test/helpers/PgiGoSymbolsHelper\.cpp", r"_cgo_panic",
     "a Go runtime symbol the detection looks for"),
    ("type", r".*", r"iterator|const_iterator|reference|const_reference|pointer|value_type|size_type|key_type|"
     r"mapped_type|difference_type|iterator_category", "the standard containers' member types"),
    ("type", r"(correlation|shared/virtualization)/src/main/cpp/.*",
     r"ATTACHMENT_FIELD_ID|ATTACHMENT_ID|ATTACHMENT_TARGET|CLOUD_DATA|HYPERVISOR_DATA|HYPERVISOR_TYPE|"
     r"PAAS_VENDOR_DATA", "documented names"),
    ("type", r"shared/libutil/src/main/cpp/.*", r"eLogLevel|md5_digest_t|file_type|path_type|callback",
     "documented names"),
    ("type", r"loader/(src/main/cpp|test)/.*", r"jint", "JNI's type"),
    ("type", r"testing/server/src/main/cpp/testserver/TlsConnection\.h", r"SSL_CTX",
     "OpenSSL's type, declared ahead"),
]

# A variable of a C struct type braced empty ("struct stat status {};",
# annotations between name and braces allowed), which ctags takes for the definition of a struct named after the variable.
ELABORATED_VARIABLE = re.compile(r"\b(?:struct|union|enum|class)\s+\w+\s+(\w+)\b[^{;]*\{\s*\}\s*;")
TEST_HOOK_CALL = re.compile(r"\b(\w+ForTest)\s*\(")


def sources(root):
    """The checked files, relative to root, in a stable order."""
    found = []
    for directory, subdirectories, names in os.walk(root):
        subdirectories[:] = sorted(d for d in subdirectories if not d.startswith((".", "build")))
        relative = os.path.relpath(directory, root)
        for name in sorted(names):
            path = os.path.normpath(os.path.join(relative, name))
            if name.endswith(SOURCE_SUFFIXES) and CHECKED_PATH.search(path):
                found.append(path)
    return found


def annotation_macros(root):
    """ctags -I arguments for the macros the annotation header defines ("NAME+" takes the arguments too)."""
    with open(os.path.join(root, ANNOTATION_HEADER), encoding="utf-8") as header:
        return [name + ("+" if parenthesis else "") for name, parenthesis in DEFINE.findall(header.read())]


def read_tags(root, paths):
    ctags = os.environ.get("CTAGS", "ctags")
    # Classes, structs, unions, enums, typedefs, functions, prototypes, members and macros.
    command = [ctags, "-L", "-", "-f", "-", "--output-format=json", "--language-force=C++", "--kinds-C++=csugtfpmd",
               "--fields=+naKsSZ", "--fields-C++=+{properties}", "-I", ",".join(annotation_macros(root))]
    result = subprocess.run(command, cwd=root, input="\n".join(paths), stdout=subprocess.PIPE, text=True,
                            check=True)
    tags = [tag for tag in json.loads("[" + ",".join(result.stdout.splitlines()) + "]") if tag.get("_type") == "tag"]
    for tag in tags:
        variable = ELABORATED_VARIABLE.search(tag.get("pattern", ""))
        if tag["kind"] in ("class", "struct", "union", "enum") and variable and variable.group(1) == tag["name"]:
            tag["kind"] = "member" if tag.get("scopeKind") in ("class", "struct", "union") else "variable"
    return tags


def position(tag):
    return "%s:%d" % (tag["path"], tag.get("line", 0))


def member_rule(tags, root):
    """Private and protected non-static data members end in an underscore; static members and public fields
    have none."""
    for tag in tags:
        if tag["kind"] != "member":
            continue
        static = "static" in tag.get("properties", "").split(",")
        if tag.get("access") in ("private", "protected") and not static and not tag["name"].endswith("_"):
            yield "%s: %s member %s has no trailing underscore: rename it %s_" % (
                position(tag), tag["access"], tag["name"], tag["name"])
        elif (static or tag.get("access") == "public") and tag["name"].endswith("_"):
            yield "%s: %s %s has a trailing underscore: rename it %s" % (
                position(tag), "static member" if static else "public field", tag["name"], tag["name"].rstrip("_"))


def is_named_by_code(tag, macros):
    """False for what has no name of its own: constructors, destructors, operators, lambdas, macro calls."""
    name = tag["name"]
    scope = (tag.get("scope") or "").split("::")[-1]
    return not (name == scope or name.startswith(("~", "operator", "__anon")) or name in macros)


def exception_for(kind, tag):
    for row in NAME_EXCEPTIONS:
        if row[0] == kind and re.fullmatch(row[1], tag["path"]) and re.fullmatch(row[2], tag["name"]):
            return row
    return None


def case_rule(tags, root, used_exceptions):
    """Types are UpperCamelCase, functions and methods lowerCamelCase."""
    macros = FRAMEWORK_MACROS | {tag["name"] for tag in tags if tag["kind"] == "macro"}
    for tag in tags:
        if tag["kind"] in ("function", "prototype"):
            kind, style, text = "function", LOWER_CAMEL, "lowerCamelCase (cacheHits)"
        elif tag["kind"] in ("class", "struct", "union", "enum", "typedef"):
            kind, style, text = "type", UPPER_CAMEL, "UpperCamelCase (CacheHits)"
        else:
            continue
        if style.match(tag["name"]) or not is_named_by_code(tag, macros):
            continue
        row = exception_for(kind, tag)
        if row is not None:
            used_exceptions.add(id(row))
            continue
        yield "%s: %s %s is not %s: rename it, or add a row to NAME_EXCEPTIONS when the name is not the code's " \
              "to choose" % (position(tag), kind, tag["name"], text)


def test_hook_rule(tags, root):
    """Library code calls no test hook; its declarations and definitions are no calls."""
    declared = {(tag["path"], tag.get("line")) for tag in tags
                if tag["kind"] in ("function", "prototype") and tag["name"].endswith("ForTest")}
    for path in sorted({tag["path"] for tag in tags}):
        if not LIBRARY_PATH.search(path):
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            code = code_only(source.read())
        for match in TEST_HOOK_CALL.finditer(code):
            line = code.count("\n", 0, match.start()) + 1
            if (path, line) not in declared:
                yield "%s:%d: library code calls the test hook %s: call what it calls, and leave the hook to " \
                      "the tests" % (path, line, match.group(1))


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))))
    paths = sources(root)
    if not paths:
        print("no sources below src/main/cpp or test folders in " + root, file=sys.stderr)
        return 2
    tags = read_tags(root, paths)
    used_exceptions = set()
    rules = [member_rule(tags, root), case_rule(tags, root, used_exceptions), test_hook_rule(tags, root)]
    failures = sorted((failure for rule in rules for failure in rule), key=lambda failure: (
        failure.split(":")[0], int(failure.split(":")[1])))
    failures += ["NAME_EXCEPTIONS: the row for %s %s matches no name any more: remove it" % (row[0], row[2])
                 for row in NAME_EXCEPTIONS if id(row) not in used_exceptions]
    status = report(failures)
    print("naming check: %d files, %d names, %d findings" % (len(paths), len(tags), len(failures)))
    return status


if __name__ == "__main__":
    sys.exit(main())
