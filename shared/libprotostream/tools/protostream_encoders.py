#!/usr/bin/env python3
"""Generates the typed protostream encoders from the schema.

For every message of every .proto file given, one class
protostream::<package>::<Message>Encoder derived from
protostream::ProtobufMessageEncoder, with one operation per field:
write<Field>(value) for scalars, strings and bytes (data, length), and
start<Field>() for nested messages, returning the nested message's encoder
(fields of type protocols.dispatching.HashableString also get
write<Field>(util::HashableString)). Every operation first checks that its
encoder is active. Nested message types are named <Outer>_<Inner>Encoder.
One header per .proto file: <output>/protostream/<file>.h, for example
protostream/protocols/messages/subpath.proto.h.

Usage: protostream_encoders.py <proto directory> <output directory> <.proto files...>
"""
import os
import re
import sys

from generated_file import write_if_changed

TOKEN = re.compile(r'"(?:[^"\\]|\\.)*"|[A-Za-z_][\w.]*|\.[A-Za-z_][\w.]*|-?\d+(?:\.\d*)?|\S')

# proto type -> (C++ parameter type, base write operation, cast of the value)
SCALARS = {
    "int32": ("std::int32_t", "writeInt32", None),
    "int64": ("std::int64_t", "writeInt64", None),
    "uint32": ("std::uint32_t", "writeUInt32", None),
    "uint64": ("std::uint64_t", "writeUInt64", None),
    "sint32": ("std::int32_t", "writeSInt32", None),
    "sint64": ("std::int64_t", "writeSInt64", None),
    "fixed32": ("std::uint32_t", "writeFixed32", None),
    "fixed64": ("std::uint64_t", "writeFixed64", None),
    "sfixed32": ("std::int32_t", "writeFixed32", "std::uint32_t"),
    "sfixed64": ("std::int64_t", "writeFixed64", "std::uint64_t"),
    "bool": ("bool", "writeBool", None),
    "float": ("float", "writeFloat", None),
    "double": ("double", "writeDouble", None),
}
HASHABLE_STRING = "protocols.dispatching.HashableString"


def tokenize(text):
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return TOKEN.findall(text)


class ProtoFile:
    def __init__(self, name, tokens):
        self.name = name
        self.package = ""
        self.imports = []
        self.messages = []  # (full name, [fields]) in order, nested ones after their parent
        self.enums = set()
        self.parse(tokens)

    def parse(self, tokens):
        position = 0
        while position < len(tokens):
            word = tokens[position]
            if word == "package":
                self.package = tokens[position + 1]
                position += 3
            elif word == "import":
                position += 1
                if tokens[position] in ("public", "weak"):
                    position += 1
                self.imports.append(tokens[position].strip('"'))
                position += 2
            elif word in ("message", "enum"):
                position = self.parse_block(tokens, position, self.package)
            else:
                position = skip_statement(tokens, position)

    def parse_block(self, tokens, position, scope):
        kind, name = tokens[position], tokens[position + 1]
        full = scope + "." + name if scope else name
        position += 3  # kind, name, {
        if kind == "enum":
            self.enums.add(full)
            while tokens[position] != "}":
                position += 1
            return position + 1
        fields = []
        self.messages.append((full, fields))
        while tokens[position] != "}":
            word = tokens[position]
            if word in ("message", "enum"):
                position = self.parse_block(tokens, position, full)
            elif word in ("optional", "required", "repeated"):
                # label type name = number [options];
                fields.append({"label": word, "type": tokens[position + 1], "name": tokens[position + 2],
                               "number": int(tokens[position + 4]), "scope": full})
                position = skip_statement(tokens, position)
            elif word == "oneof":
                # Members of a oneof are written like optional fields.
                position += 3  # oneof, name, {
                while tokens[position] != "}":
                    fields.append({"label": "optional", "type": tokens[position], "name": tokens[position + 1],
                                   "number": int(tokens[position + 3]), "scope": full})
                    position = skip_statement(tokens, position)
                position += 1
            elif word in ("extend", "map"):
                raise SystemExit("%s: %s is not supported by the protostream generator" % (self.name, word))
            else:
                position = skip_statement(tokens, position)
        return position + 1


def skip_statement(tokens, position):
    depth = 0
    while position < len(tokens):
        token = tokens[position]
        position += 1
        if token in ("[", "{"):
            depth += 1
        elif token in ("]", "}"):
            depth -= 1
            if depth == 0 and token == "}":
                return position
        elif token == ";" and depth == 0:
            return position
    return position


def resolve(type_name, scope, known):
    if type_name.startswith("."):
        return type_name[1:]
    parts = scope.split(".")
    while parts:
        candidate = ".".join(parts) + "." + type_name
        if candidate in known:
            return candidate
        parts.pop()
    return type_name


def class_parts(full, packages):
    """(namespace list, class name) of a message's encoder."""
    package = max((p for p in packages if full.startswith(p + ".")), key=len, default="")
    local = full[len(package) + 1:] if package else full
    return (["protostream"] + (package.split(".") if package else []),
            local.replace(".", "_") + "Encoder")


def qualified(full, packages):
    namespaces, name = class_parts(full, packages)
    return "::" + "::".join(namespaces + [name])


def capitalized(name):
    return name[:1].upper() + name[1:]


def generate(proto, messages, enums, packages):
    lines = ["// Generated by protostream_encoders.py from %s; do not edit." % proto.name,
             "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "",
             '#include "protostream/ProtobufMessageEncoder.h"']
    uses_hashable = any(resolve(f["type"], f["scope"], messages) == HASHABLE_STRING
                        for _, fields in proto.messages for f in fields)
    if uses_hashable:
        lines.append('#include "util/HashableString.h"')
    for imported in proto.imports:
        lines.append('#include "protostream/%s.h"' % imported)
    lines.append("")
    namespaces = ["protostream"] + (proto.package.split(".") if proto.package else [])
    lines.append(" ".join("namespace %s {" % n for n in namespaces))
    lines.append("")
    for full, _ in proto.messages:
        lines.append("class %s;" % class_parts(full, packages)[1])
    lines.append("")
    definitions = []
    for full, fields in proto.messages:
        name = class_parts(full, packages)[1]
        lines += ["class %s : public ::protostream::ProtobufMessageEncoder {" % name,
                  "public:",
                  "    explicit %s(::protostream::ProtobufOutputStream& stream)" % name,
                  "        : ::protostream::ProtobufMessageEncoder(stream) {}",
                  "    %s(::protostream::ProtobufMessageEncoder& parent, std::int32_t fieldNumber)" % name,
                  "        : ::protostream::ProtobufMessageEncoder(parent, fieldNumber) {}"]
        for field in fields:
            method = capitalized(field["name"])
            number = field["number"]
            resolved = resolve(field["type"], field["scope"], messages | enums)
            check = "    requireActive(__PRETTY_FUNCTION__, __FILE__, __LINE__);"
            if field["type"] in SCALARS or resolved in enums:
                cpp, write, cast = SCALARS.get(field["type"], ("std::int32_t", "writeInt32", None))
                value = "static_cast<%s>(value)" % cast if cast else "value"
                lines.append("    %s& write%s(%s value);" % (name, method, cpp))
                definitions += ["inline %s& %s::write%s(%s value) {" % (name, name, method, cpp), check,
                                "    ::protostream::ProtobufMessageEncoder::%s(%d, %s);" % (write, number, value),
                                "    return *this;", "}"]
            elif field["type"] in ("string", "bytes"):
                lines.append("    %s& write%s(const void* data, std::size_t length);" % (name, method))
                definitions += ["inline %s& %s::write%s(const void* data, std::size_t length) {" % (name, name, method),
                                check,
                                "    ::protostream::ProtobufMessageEncoder::writeBytes(%d, data, length);" % number,
                                "    return *this;", "}"]
            elif resolved in messages:
                nested = qualified(resolved, packages)
                lines.append("    %s start%s();" % (nested, method))
                definitions += ["inline %s %s::start%s() {" % (nested, name, method), check,
                                "    return %s(*this, %d);" % (nested, number), "}"]
                if resolved == HASHABLE_STRING:
                    lines.append("    %s& write%s(const ::util::HashableString& value);" % (name, method))
                    definitions += ["inline %s& %s::write%s(const ::util::HashableString& value) {" % (name, name, method),
                                    "    ::protostream::ProtobufMessageEncoder::writeHashableString(%d, value);" % number,
                                    "    return *this;", "}"]
            else:
                raise SystemExit("%s: unknown type %s of %s.%s" % (proto.name, field["type"], full, field["name"]))
        lines += ["};", ""]
    lines += definitions
    lines.append("")
    lines.append(" ".join("}" for _ in namespaces) + "  // namespace " + "::".join(namespaces))
    return "\n".join(lines) + "\n"


def main():
    proto_dir, out_dir, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    files = []
    for name in names:
        with open(os.path.join(proto_dir, name), encoding="utf-8") as stream:
            files.append(ProtoFile(name, tokenize(stream.read())))
    messages = {full for proto in files for full, _ in proto.messages}
    enums = {full for proto in files for full in proto.enums}
    packages = {proto.package for proto in files if proto.package}
    for proto in files:
        text = generate(proto, messages, enums, packages)
        write_if_changed(os.path.join(out_dir, "protostream", proto.name + ".h"), text)


if __name__ == "__main__":
    main()
