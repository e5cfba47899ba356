// JSON parsing of arbitrary text: whatever parses writes a text that parses
// again and writes the very same text. Numbers are written with 15
// significant digits, so the first write may round them, and a negative zero
// (a number too small for a double, or "-0.0") is written "-0", which reads
// back as the integer 0: the second write may drop that sign, and no other.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "JSONValue.h"

namespace {
// The text written again from what the written text parses to.
std::string writtenAgain(const std::string& written) {
    std::unique_ptr<JSONValue> again(JSON::parse(written.c_str()));
    if (!again) std::abort();
    return again->stringify();
}

// Whether second is first with some "-0" written as "0".
bool differsInZeroSignsOnly(const std::string& first, const std::string& second) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < first.size() && j < second.size()) {
        if (first[i] == second[j]) {
            ++i;
            ++j;
        } else if (first.compare(i, 2, "-0") == 0 && second[j] == '0') {
            ++i;
        } else {
            return false;
        }
    }
    return i == first.size() && j == second.size();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<JSONValue> value(JSON::parse(text.c_str()));
    if (value) {
        const std::string written = value->stringify();
        const std::string second = writtenAgain(written);
        if (second != written && (!differsInZeroSignsOnly(written, second) || writtenAgain(second) != second)) {
            std::abort();
        }
    }
    return 0;
}
