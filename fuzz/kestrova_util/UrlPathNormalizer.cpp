// Normalises arbitrary URLs with and without the query: the output is
// appended behind what the string held, without the query no '?' is left, and
// normalising the result again changes nothing, unless a marker follows a
// digit or a dot: an address read inside a longer digit run ("16192.169.0.1"
// gives "16[IPv4]") leaves digits that end at the marker, and a second pass
// may read them as an address of their own. That is the recogniser's
// documented way (it fires inside longer tokens), and sampling keys rely on it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/UrlPathNormalizer.h"

namespace {
bool markerFollowsDigitOrDot(const std::string& text) {
    for (std::size_t at = text.find('[', 1); at != std::string::npos; at = text.find('[', at + 1)) {
        const char before = text[at - 1];
        const bool marker = text.compare(at, 6, "[IPv4]") == 0 || text.compare(at, 6, "[IPv6]") == 0 ||
                            text.compare(at, 6, "[UUID]") == 0;
        if (marker && ((before >= '0' && before <= '9') || before == '.')) return true;
    }
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (bool stopAtQuery : {false, true}) {
        std::string output = "x";
        util::normalizeUrlPath(input, output, stopAtQuery);
        if (output.empty() || output[0] != 'x') __builtin_trap();
        const std::string normalized = output.substr(1);
        std::string again;
        util::normalizeUrlPath(normalized, again, stopAtQuery);
        if (again != normalized && !markerFollowsDigitOrDot(normalized)) __builtin_trap();
        if (stopAtQuery && normalized.find('?') != std::string::npos) __builtin_trap();
    }
    return 0;
}
