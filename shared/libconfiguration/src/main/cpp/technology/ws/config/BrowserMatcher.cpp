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

const char* comparatorName(std::int32_t comparator) {
    switch (comparator) {
        case BrowserMatcher::LESS_EQUALS:
            return "<=";
        case BrowserMatcher::EQUALS:
            return "==";
        case BrowserMatcher::GREATER_EQUALS:
            return ">=";
        default:
            return "none";
    }
}

}  // namespace

bool BrowserMatcher::matches(const std::string& userAgent) const {
    for (const util::UrlPattern& pattern : patterns) {
        if (!pattern.matches(userAgent)) return false;
    }
    const bool hasVersionCondition = versionComparator >= LESS_EQUALS && versionComparator <= GREATER_EQUALS &&
                                     !versionPrefix.empty() && version != NO_VERSION_BOUND;
    if (!hasVersionCondition) return true;
    const std::string text = lowerCase(userAgent);
    const std::size_t at = text.find(lowerCase(versionPrefix));
    if (at == std::string::npos) return false;
    std::size_t position = at + versionPrefix.size();
    std::size_t end = position;
    while (end < text.size() && end - position < 9 && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end == position) return false;
    const long found = std::strtol(text.substr(position, end - position).c_str(), nullptr, 10);
    switch (versionComparator) {
        case LESS_EQUALS:
            return found <= version;
        case EQUALS:
            return found == version;
        default:
            return found >= version;
    }
}

std::string BrowserMatcher::toString() const {
    std::string text = "BrowserMatcher[patterns=";
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        if (i != 0) text += ',';
        text += patterns[i].getPattern();
    }
    text += ", version ";
    text += comparatorName(versionComparator);
    text += ' ';
    text += versionPrefix;
    text += std::to_string(version);
    text += ']';
    return text;
}

}  // namespace config
}  // namespace ws
}  // namespace technology
