#include "util/UrlPattern.h"

#include "util/StringPredicates.h"
#include "util/Url.h"

namespace util {

namespace {

void toLower(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

}  // namespace

void UrlPattern::set(const std::string& patternText, int kindValue, bool ignoreCaseValue, int targetValue) {
    pattern_ = patternText;
    if (ignoreCaseValue) toLower(pattern_);
    kind_ = kindValue;
    ignoreCase_ = ignoreCaseValue;
    target_ = targetValue;
}

bool UrlPattern::matches(const std::string& text) const {
    std::string copy = text;
    if (target_ == TARGET_DOMAIN) {
        Url url;
        if (!url.parse(copy)) return false;
        copy = url.getHostWithoutPort();
    }
    if (ignoreCase_) toLower(copy);
    switch (kind_) {
        case ENDS_WITH:
            return endsWith(copy, pattern_);
        case CONTAINS:
            return copy.find(pattern_) != std::string::npos;
        case EQUALS:
            return copy == pattern_;
        case WITHIN_DOMAIN:
            return copy == pattern_ || endsWith(copy, "." + pattern_);
        default:
            return copy.compare(0, pattern_.size(), pattern_) == 0 && copy.size() >= pattern_.size();
    }
}

}  // namespace util
