#include "util/UrlPattern.h"

#include "util/Url.h"

namespace util {

namespace {

void toLower(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void UrlPattern::set(const std::string& patternText, int kindValue, bool ignoreCaseValue, int targetValue) {
    pattern = patternText;
    if (ignoreCaseValue) toLower(pattern);
    kind = kindValue;
    ignoreCase = ignoreCaseValue;
    target = targetValue;
}

bool UrlPattern::matches(const std::string& text) const {
    std::string copy = text;
    if (target == TARGET_DOMAIN) {
        Url url;
        if (!url.parse(copy)) return false;
        copy = url.getHostWithoutPort();
    }
    if (ignoreCase) toLower(copy);
    switch (kind) {
        case ENDS_WITH:
            return endsWith(copy, pattern);
        case CONTAINS:
            return copy.find(pattern) != std::string::npos;
        case EQUALS:
            return copy == pattern;
        case WITHIN_DOMAIN:
            return copy == pattern || endsWith(copy, "." + pattern);
        default:
            return copy.compare(0, pattern.size(), pattern) == 0 && copy.size() >= pattern.size();
    }
}

}  // namespace util
