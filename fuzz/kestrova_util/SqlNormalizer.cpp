// Normalises arbitrary statements in both modes: with room for any output the
// window never overflows; a small window gives a prefix of the full result
// (cut at a token end); the fallback fills only an empty result, with the
// statement's head.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "util/SqlNormalizer.h"

namespace {

std::string normalize(const std::string& text, std::size_t capacity, bool jsonAware, bool& overflow) {
    std::string target(capacity, '\0');
    util::StringBuilder builder(target);
    util::normalizeSqlStatement(text.c_str(), builder, jsonAware);
    overflow = builder.overflow;
    return target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
    // A literal of one byte becomes three ("[L]"): four bytes an input byte
    // always suffice.
    const std::size_t room = 4 * std::strlen(text.c_str()) + 16;
    for (bool jsonAware : {false, true}) {
        bool overflow = false;
        const std::string full = normalize(text, room, jsonAware, overflow);
        if (overflow || full.size() > room) __builtin_trap();
        const std::string cut = normalize(text, 16, jsonAware, overflow);
        if (cut.size() > 16 || full.compare(0, cut.size(), cut) != 0) __builtin_trap();
        std::string fallback = cut;
        util::normalizeSqlStatementFallback(text.c_str(), 16, fallback);
        const std::string head(text.c_str(), strnlen(text.c_str(), 16));
        if (fallback != (cut.empty() ? head : cut)) __builtin_trap();
    }
    return 0;
}
