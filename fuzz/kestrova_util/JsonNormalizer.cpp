// Normalises arbitrary JSON-like text: a failure writes nothing and reports
// the text's start as the end; a success reports an end inside the text after
// a closing bracket and gives the marker for an array or an object in braces,
// the same for the text cut at that end (what follows the document is never
// read into it), and at most four bytes for each byte of the document.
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
    if (result != util::JsonNormalizer::SUCCESS) {
        if (end != text || !appender.out.empty()) __builtin_trap();
        return 0;
    }
    if (end <= text || end > text + size || (end[-1] != '}' && end[-1] != ']')) __builtin_trap();

    const std::string document(text, end);
    Appender cut;
    const char* cutEnd = nullptr;
    if (normalizer.normalize(document.data(), document.size(), cutEnd, cut, "[L]") != util::JsonNormalizer::SUCCESS ||
        cutEnd != document.data() + document.size() || cut.out != appender.out) {
        __builtin_trap();
    }

    // The shape: the marker for an array, else an object of markers.
    if (appender.out != "[L]" &&
        (appender.out.size() < 2 || appender.out.front() != '{' || appender.out.back() != '}')) {
        __builtin_trap();
    }
    if (appender.out.size() > 4 * document.size()) __builtin_trap();
    return 0;
}
