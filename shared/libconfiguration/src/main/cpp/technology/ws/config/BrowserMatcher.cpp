#include "technology/ws/config/BrowserMatcher.h"

#include <cctype>
#include <cstdlib>

namespace technology {
namespace ws {
namespace config {

namespace {

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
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
    const std::size_t at = lowerCase(userAgent).rfind(lowerCase(versionPrefix));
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
