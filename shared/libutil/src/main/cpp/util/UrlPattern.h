// A configured URL or host pattern (starts with, ends with, contains, equals,
// within domain), matched against a whole text or the host of a URL.
// A plain value owned by the configuration; read from any thread once set.
#pragma once

#include <string>

namespace util {

class UrlPattern {
public:
    enum Kind { STARTS_WITH = 1, ENDS_WITH = 2, CONTAINS = 3, EQUALS = 4, WITHIN_DOMAIN = 5 };
    enum Target { TARGET_URL = 1, TARGET_DOMAIN = 2 };

    UrlPattern() = default;
    UrlPattern(const std::string& patternText, int kindValue, bool ignoreCaseValue, int targetValue) {
        set(patternText, kindValue, ignoreCaseValue, targetValue);
    }

    // Stores the pattern, lower-cased when case is ignored.
    void set(const std::string& patternText, int kindValue, bool ignoreCaseValue, int targetValue);
    bool matches(const std::string& text) const;

    const std::string& getPattern() const { return pattern_; }
    int getKind() const { return kind_; }
    bool isIgnoreCase() const { return ignoreCase_; }
    int getTarget() const { return target_; }

private:
    std::string pattern_;
    int kind_ = STARTS_WITH;
    bool ignoreCase_ = false;
    int target_ = TARGET_URL;
};

}  // namespace util
