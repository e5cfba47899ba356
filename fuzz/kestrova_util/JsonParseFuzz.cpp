// JSON parsing of arbitrary text: whatever parses writes a text that parses
// again and writes the very same text. Numbers are written with 15
// significant digits, so the first write may round them; the reading is
// correctly rounded, so a 15-digit number reads back as itself, except at the
// ends of the range: a negative zero (a number too small for a double, or
// "-0.0") is written "-0", which reads back as the integer 0, and the largest
// doubles are written "1.79769313486232e+308", beyond the range, which reads
// back as infinite and is written "null". The second write may differ in
// these, and in nothing else.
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

// Whether second is first with some "-0" written as "0" and some
// out-of-range largest double written as "null".
bool differsAtRangeEndsOnly(const std::string& first, const std::string& second) {
    static const std::string largest = "1.79769313486232e+308";
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < first.size() && j < second.size()) {
        const std::size_t sign = first[i] == '-' ? 1 : 0;
        if (first.compare(i + sign, largest.size(), largest) == 0 && second.compare(j, 4, "null") == 0) {
            i += sign + largest.size();
            j += 4;
        } else if (first[i] == second[j]) {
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
        if (second != written && (!differsAtRangeEndsOnly(written, second) || writtenAgain(second) != second)) {
            std::abort();
        }
    }
    return 0;
}
