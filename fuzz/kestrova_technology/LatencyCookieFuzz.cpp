// The latency cookie's conversion on arbitrary bytes: it converts exactly
// when the text before the first "p" is an optional sign and 1 to n digits
// whose value fits 32 bits, and then to that value (checked against a plain
// digit-by-digit reading).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uem/AgentReportSpecialRequest.h"

namespace {

bool reference(const std::string& whole, std::int64_t& value) {
    const std::string text = whole.substr(0, whole.find('p'));
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at == text.size()) return false;
    value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
        value = value * 10 + (text[at] - '0');
        if (value > 2147483648LL) return false;
    }
    if (negative) value = -value;
    return value >= INT32_MIN && value <= INT32_MAX;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::int32_t latency = 12345;
    const bool converted = uem::readLatency(text, latency);
    std::int64_t expected = 0;
    if (converted != reference(text, expected)) abort();
    if (converted && latency != expected) abort();
    return 0;
}
