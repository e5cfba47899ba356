// The os-release reader and the distribution text's trim over arbitrary bytes:
// a trim never lengthens a text, leaves no blank, tab or quote at either end,
// and trimming again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "util/platform.h"

namespace {
bool trimmable(char c) { return c == ' ' || c == '\t' || c == '"'; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    const std::string joined = util::platform::detail::readOsRelease(in);
    for (const std::string* input : {&joined, &text}) {
        const std::string trimmed = util::platform::detail::trimDistribution(*input);
        if (trimmed.size() > input->size() || util::platform::detail::trimDistribution(trimmed) != trimmed)
            std::abort();
        if (!trimmed.empty() && (trimmable(trimmed.front()) || trimmable(trimmed.back()))) std::abort();
    }
    return 0;
}
