// Normalises arbitrary statements in both modes and with a small and a large window.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/SqlNormalizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
    for (bool jsonAware : {false, true}) {
        for (size_t capacity : {size_t(16), text.size() * 2 + 16}) {
            std::string target(capacity, '\0');
            util::StringBuilder builder(target);
            util::normalizeSqlStatement(text.c_str(), builder, jsonAware);
            if (target.size() > capacity) __builtin_trap();
            util::normalizeSqlStatementFallback(text.c_str(), capacity, target);
        }
    }
    return 0;
}
