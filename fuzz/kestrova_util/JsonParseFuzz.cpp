// JSON text and values through the writer and back, compared as values: what
// the written text parses to is, element by element, what was written. Two
// sources: the tree that arbitrary text parses to, and an array of strings,
// integers and doubles built from the input's bytes.
// A number compares by both views, except where the writer must round it:
// doubles are written with 15 significant digits, so one reads back as that
// rounding (and may then be an integer: 1.0e15 is written "1e+15", which reads
// back as the integer 1000000000000000); an infinite double is written "null".
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "JSONValue.h"

namespace {

// The double as the writer must round it, computed with the C library.
double roundedTo15Digits(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    return std::strtod(text, nullptr);
}

bool sameNumber(const JSONValue& original, const JSONValue& again) {
    if (!std::isfinite(original.asNumber())) return again.isNull();
    if (!again.isNumber()) return false;
    if (again.asInteger() == original.asInteger() && again.asNumber() == original.asNumber()) return true;
    return again.asNumber() == roundedTo15Digits(original.asNumber());
}

bool sameValue(const JSONValue& original, const JSONValue& again) {
    if (original.isNumber()) return sameNumber(original, again);
    if (original.isNull()) return again.isNull();
    if (original.isBool()) return again.isBool() && again.asBool() == original.asBool();
    if (original.isString()) return again.isString() && again.asString() == original.asString();
    if (original.isArray()) {
        if (!again.isArray() || again.countChildren() != original.countChildren()) return false;
        for (std::size_t i = 0; i < original.countChildren(); ++i) {
            if (!sameValue(*original.child(i), *again.child(i))) return false;
        }
        return true;
    }
    if (!again.isObject() || again.countChildren() != original.countChildren()) return false;
    // Keys may hold zero bytes: the members are compared in key order.
    auto other = again.asObject().begin();
    for (const auto& member : original.asObject()) {
        if (other->first != member.first || !sameValue(*member.second, *other->second)) return false;
        ++other;
    }
    return true;
}

std::unique_ptr<JSONValue> readBack(const JSONValue& value) {
    std::unique_ptr<JSONValue> again(JSON::parse(value.stringify().c_str()));
    if (!again) std::abort();
    return again;
}

// The input as values: a string of each piece between '|' bytes (any bytes,
// NUL and control bytes included), then an integer and a double of each eight
// bytes of the whole input.
void checkBuiltValues(const std::uint8_t* data, std::size_t size) {
    JSONArray elements;
    const char* const text = reinterpret_cast<const char*>(data);
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && data[i] != '|') continue;
        elements.push_back(new JSONValue(std::string(text + begin, i - begin)));
        begin = i + 1;
    }
    const std::size_t strings = elements.size();
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::int64_t integer;
        double number;
        std::memcpy(&integer, data + i, 8);
        std::memcpy(&number, data + i, 8);
        elements.push_back(new JSONValue(integer));
        elements.push_back(new JSONValue(number));
    }
    const JSONValue built(elements);
    const std::unique_ptr<JSONValue> again = readBack(built);
    if (!again->isArray() || again->countChildren() != built.countChildren()) std::abort();
    for (std::size_t i = 0; i < built.countChildren(); ++i) {
        const JSONValue& original = *built.child(i);
        const JSONValue& read = *again->child(i);
        const bool integer = i >= strings && (i - strings) % 2 == 0;
        // Integers read back exactly; the smallest one as a double of the
        // same value, since the reader gathers the magnitude before the sign.
        if (integer && original.asInteger() == std::numeric_limits<std::int64_t>::min()) {
            if (!read.isNumber() || read.asNumber() != original.asNumber()) std::abort();
        } else if (integer) {
            if (!read.isNumber() || read.asInteger() != original.asInteger() ||
                read.asNumber() != original.asNumber()) {
                std::abort();
            }
        } else if (!sameValue(original, read)) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<JSONValue> value(JSON::parse(text.c_str()));
    if (value && !sameValue(*value, *readBack(*value))) std::abort();
    checkBuiltValues(data, size);
    return 0;
}
