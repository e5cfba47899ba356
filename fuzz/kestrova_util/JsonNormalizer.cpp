// Normalises arbitrary JSON-like text; the reported end stays inside the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/JsonNormalizer.h"

namespace {
class Appender : public util::JsonNormalizer::IStringAppender {
public:
    void append(const char* text, size_t length) override { out.append(text, length); }
    void append(char c) override { out += c; }
    std::string out;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    util::JsonNormalizer normalizer;
    Appender appender;
    const char* end = nullptr;
    const int result = normalizer.normalize(text, size, end, appender, "[L]");
    if (end < text || end > text + size) __builtin_trap();
    if (result != 0 && !appender.out.empty()) __builtin_trap();
    return 0;
}
