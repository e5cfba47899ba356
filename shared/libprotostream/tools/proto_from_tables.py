#!/usr/bin/env python3
"""Writes the server protocol's .proto files from the field tables of the
protocol description (a Markdown document with one table per message and one
bullet per enumeration).

Usage: proto_from_tables.py <protocol description .md> <output directory>

Reading the tables instead of typing the schema by hand keeps field numbers,
labels, types and defaults exactly as documented; the descriptor test in
shared/libprotocol/test keeps an independent table to catch parser faults.
"""

import collections
import os
import re
import sys

# Sections of the description that hold the schema, and the file that the
# messages of each package go to.  protocols.messages is split: the file
# transfer messages have a section of their own.
SCHEMA_SECTIONS = ("4.101", "4.102", "4.103", "4.104", "4.105", "4.106", "4.107", "4.108")
FILE_TRANSFER_SECTION = "4.104"

# protocols.messages and protocols.messages.configuration refer to each other
# only through the initial set-up pair; those two get a file of their own.
FILE_OVERRIDES = {
    "protocols.messages.InitialSetupRequest": "protocols/messages/initialsetup.proto",
    "protocols.messages.InitialSetupResponse": "protocols/messages/initialsetup.proto",
}

# Names of the one-of groups (they carry no name on the wire), keyed by the
# message and its first member.
ONEOF_NAMES = {
    ("protocols.dispatching.Attribute", "stringKey"): "key",
    ("protocols.dispatching.Attribute", "stringValue"): "value",
    ("technologies.Technology", "knownTech"): "technology",
}

# Messages whose generated structure keeps a declaration order other than
# the field numbers.
DECLARATION_ORDER = {
    "protocols.dispatching.Message": [1, 2, 22, 3, 4, 24, 5, 6, 7, 8, 9, 10, 11, 12, 13],
}

SCALARS = {"double", "float", "int32", "int64", "uint32", "uint64", "sint32", "sint64",
           "fixed32", "fixed64", "sfixed32", "sfixed64", "bool", "string", "bytes"}

Field = collections.namedtuple("Field", "number label kind type name notes")


class Schema:
    def __init__(self):
        self.messages = collections.OrderedDict()   # full name -> [Field]
        self.enums = collections.OrderedDict()      # full name -> [(name, value)]
        self.section_of = {}                        # full name -> section


def parse(path):
    schema = Schema()
    section = None
    current = None
    with open(path, encoding="utf-8") as stream:
        lines = stream.read().split("\n")
    for line in lines:
        heading = re.match(r"^# Part (\d+\.\d+):", line)
        if heading:
            section = heading.group(1) if heading.group(1) in SCHEMA_SECTIONS else None
            current = None
            continue
        if section is None:
            continue
        header = re.match(r"^\*\*`([A-Za-z0-9_.]+)`\*\*", line)
        if header:
            current = header.group(1)
            if current in schema.messages:
                raise SystemExit("message %s given twice" % current)
            schema.messages[current] = []
            schema.section_of[current] = section
            continue
        enum = re.match(r"^- \*\*`([A-Za-z0-9_.]+)`\*\* \((\d+) values", line)
        if enum:
            name, count = enum.group(1), int(enum.group(2))
            body = line[line.index("):") + 2:] if "):" in line else line
            body = body.split(" Used by ")[0]
            values = [(v, int(n)) for v, n in re.findall(r"`(\w+)` = (-?\d+)", body)]
            if len(values) != count:
                raise SystemExit("enumeration %s: %d values read, %d announced" % (name, len(values), count))
            schema.enums[name] = values
            schema.section_of[name] = section
            current = None
            continue
        row = re.match(r"^\| (\d+) \| (optional|required|repeated) \| ([^|]+) \| `(\w+)` \|([^|]*)\|", line)
        if row and current is not None:
            number, label, type_text, name, notes = row.groups()
            type_text = type_text.strip()
            typed = re.match(r"^(message|enum) `([A-Za-z0-9_.]+)`$", type_text)
            if typed:
                kind, type_name = typed.groups()
            elif type_text in SCALARS:
                kind, type_name = "scalar", type_text
            else:
                raise SystemExit("%s.%s: unknown type %r" % (current, name, type_text))
            schema.messages[current].append(Field(int(number), label, kind, type_name, name, notes.strip()))
    for name, fields in schema.messages.items():
        if not fields:
            # A message without fields has no table; keep it as an empty message.
            pass
    return schema


def package_of(schema, full_name):
    """The package of a message or enumeration: its name without the
    enclosing messages and its own name."""
    parts = full_name.split(".")
    for cut in range(len(parts) - 1, 0, -1):
        prefix = ".".join(parts[:cut])
        if prefix not in schema.messages:
            return prefix
    raise SystemExit("no package for %s" % full_name)


def parent_of(schema, full_name):
    prefix = full_name.rsplit(".", 1)[0]
    return prefix if prefix in schema.messages else None


def file_of(schema, full_name):
    top = full_name
    while parent_of(schema, top):
        top = parent_of(schema, top)
    if top in FILE_OVERRIDES:
        return FILE_OVERRIDES[top]
    package = package_of(schema, top)
    path = package.replace(".", "/")
    if package == "protocols.messages" and schema.section_of[top] == FILE_TRANSFER_SECTION:
        path = "protocols/messages/filetransfer"
    return path + ".proto"


def parse_default(field, schema):
    match = re.search(r"default (`(\w+)`|(-?[0-9.]+(?:e-?\d+)?)|true|false)", field.notes)
    if not match:
        return None
    if match.group(2):
        return match.group(2)
    if match.group(3):
        return match.group(3)
    return match.group(0).split()[1]


def oneof_groups(message, fields):
    """Groups of field numbers that form a one-of, in order of their first member."""
    by_number = {f.number: f for f in fields}
    groups = []
    seen = set()
    for field in fields:
        match = re.search(r"one-of with fields? ?([0-9, ]*)", field.notes)
        if not match or field.number in seen:
            continue
        numbers = {field.number} | {int(n) for n in re.findall(r"\d+", match.group(1))}
        for number in list(numbers):
            if number not in by_number:
                raise SystemExit("%s: one-of names unknown field %d" % (message, number))
        groups.append(sorted(numbers, key=lambda n: fields.index(by_number[n])))
        seen |= numbers
    return groups


def type_reference(field, own_package):
    if field.kind == "scalar":
        return field.type
    return "." + field.type


def field_options(field, schema):
    options = []
    default = parse_default(field, schema)
    if default is not None:
        options.append("default = %s" % default)
    if "deprecated" in field.notes:
        options.append("deprecated = true")
    return (" [" + ", ".join(options) + "]") if options else ""


def render_enum(name, values, indent):
    short = name.rsplit(".", 1)[1]
    out = ["%senum %s {" % (indent, short)]
    for value, number in values:
        out.append("%s  %s = %d;" % (indent, value, number))
    out.append("%s}" % indent)
    return out


def render_message(schema, name, indent):
    fields = schema.messages[name]
    short = name.rsplit(".", 1)[1]
    out = ["%smessage %s {" % (indent, short)]
    inner = indent + "  "
    for enum_name, values in schema.enums.items():
        if parent_of(schema, enum_name) == name:
            out += render_enum(enum_name, values, inner)
    for message_name in schema.messages:
        if parent_of(schema, message_name) == name:
            out += render_message(schema, message_name, inner)
    order = DECLARATION_ORDER.get(name)
    by_number = {f.number: f for f in fields}
    if order is not None:
        if sorted(order) != sorted(by_number):
            raise SystemExit("%s: declaration order does not match the fields" % name)
        fields = [by_number[n] for n in order]
    groups = oneof_groups(name, fields)
    group_of = {n: g for g in groups for n in g}
    done = set()
    for field in fields:
        if field.number in done:
            continue
        group = group_of.get(field.number)
        if group is None:
            out.append("%s%s %s %s = %d%s;" % (inner, field.label, type_reference(field, None),
                                               field.name, field.number, field_options(field, schema)))
            done.add(field.number)
            continue
        first = by_number[group[0]]
        oneof = ONEOF_NAMES.get((name, first.name), first.name + "Choice")
        out.append("%soneof %s {" % (inner, oneof))
        for number in group:
            member = by_number[number]
            if member.label != "optional":
                raise SystemExit("%s.%s: one-of member must be optional" % (name, member.name))
            out.append("%s  %s %s = %d%s;" % (inner, type_reference(member, None), member.name,
                                               member.number, field_options(member, schema)))
            done.add(number)
        out.append("%s}" % inner)
    out.append("%s}" % indent)
    return out


def referenced_types(schema, name):
    refs = set()
    for field in schema.messages[name]:
        if field.kind != "scalar":
            refs.add(field.type)
    for child in schema.messages:
        if parent_of(schema, child) == name:
            refs |= referenced_types(schema, child)
    return refs


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    schema = parse(sys.argv[1])
    out_dir = sys.argv[2]

    for name, fields in schema.messages.items():
        for field in fields:
            if field.kind == "message" and field.type not in schema.messages:
                raise SystemExit("%s.%s: unknown message %s" % (name, field.name, field.type))
            if field.kind == "enum" and field.type not in schema.enums:
                raise SystemExit("%s.%s: unknown enumeration %s" % (name, field.name, field.type))

    files = collections.OrderedDict()
    for name in list(schema.enums) + list(schema.messages):
        if parent_of(schema, name):
            continue
        files.setdefault(file_of(schema, name), []).append(name)

    imports = {}
    for path, names in files.items():
        deps = set()
        for name in names:
            if name in schema.messages:
                for ref in referenced_types(schema, name):
                    dep = file_of(schema, ref)
                    if dep != path:
                        deps.add(dep)
        imports[path] = sorted(deps)

    # Import cycles would make protoc refuse the files.
    def visit(path, stack):
        if path in stack:
            raise SystemExit("import cycle: %s" % " -> ".join(stack + [path]))
        for dep in imports[path]:
            visit(dep, stack + [path])
    for path in files:
        visit(path, [])

    for path, names in files.items():
        package = package_of(schema, names[0])
        out = ["// Generated by shared/libprotostream/tools/proto_from_tables.py; edit the",
               "// converter or the protocol description, not this file.",
               'syntax = "proto2";', "", "package %s;" % package, ""]
        for dep in imports[path]:
            out.append('import "%s";' % dep)
        if imports[path]:
            out.append("")
        for name in names:
            if name in schema.enums:
                out += render_enum(name, schema.enums[name], "")
            else:
                out += render_message(schema, name, "")
            out.append("")
        target = os.path.join(out_dir, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8") as stream:
            stream.write("\n".join(out))
    print("%d messages, %d enumerations, %d files" % (len(schema.messages), len(schema.enums), len(files)))


if __name__ == "__main__":
    main()
