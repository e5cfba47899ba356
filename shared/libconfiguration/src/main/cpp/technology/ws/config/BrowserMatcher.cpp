#include "technology/ws/config/BrowserMatcher.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "util/AsciiCase.h"

namespace technology {
namespace ws {
namespace config {

namespace {

// The last occurrence of `part` in `text`, ignoring ASCII letter case.
std::size_t lastIndexIgnoringCase(const std::string& text, const std::string& part) {
    const auto found = std::find_end(text.begin(), text.end(), part.begin(), part.end(),
                                     [](char a, char b) { return util::asciiToLower(a) == util::asciiToLower(b); });
    return found == text.end() ? std::string::npos : static_cast<std::size_t>(found - text.begin());
}

// The number right behind position as "%d" reads it: white space, an optional
// sign, then digits; false when there are no digits. Far too large numbers
// saturate instead of overflowing.
bool scanNumber(const std::string& text, std::size_t position, long long& number) {
    while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position]))) ++position;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    const std::size_t digits = position;
    long long value = 0;
    for (; position < text.size() && std::isdigit(static_cast<unsigned char>(text[position])); ++position) {
        if (value < 10000000000LL) value = value * 10 + (text[position] - '0');
    }
    if (position == digits) return false;
    number = negative ? -value : value;
    return true;
}

}  // namespace

bool BrowserMatcher::matches(const std::string& userAgent) const {
    for (const util::UrlPattern& pattern : patterns) {
        if (!pattern.matches(userAgent)) return false;
    }
    if (versionComparator == NO_VERSION || versionPrefix.empty() || version == NO_VERSION_BOUND) return true;
    // The last occurrence: a user agent names the engines it imitates before
    // the browser itself.
    const std::size_t at = lastIndexIgnoringCase(userAgent, versionPrefix);
    if (at == std::string::npos) return false;
    long long found = 0;
    if (!scanNumber(userAgent, at + versionPrefix.size(), found)) return false;
    switch (versionComparator) {
        case LESS_EQUALS:
            return found <= version;
        case EQUALS:
            return found == version;
        case GREATER_EQUALS:
            return found >= version;
        default:
            return true;
    }
}

std::string BrowserMatcher::toString() const {
    std::string text = "BrowserMatcher[";
    text += std::to_string(versionComparator);
    text += ',';
    text += versionPrefix;
    text += ',';
    text += std::to_string(version);
    text += ",{";
    for (const util::UrlPattern& pattern : patterns) {
        text += '(';
        text += std::to_string(pattern.getKind());
        text += pattern.isIgnoreCase() ? ",0," : ",1,";
        text += pattern.getPattern();
        text += ')';
    }
    text += "}]";
    return text;
}

}  // namespace config
}  // namespace ws
}  // namespace technology
