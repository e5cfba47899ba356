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

    // Stores the pattern, lower-cased when case is ignored.
    void set(const std::string& patternText, int kindValue, bool ignoreCaseValue, int targetValue);
    bool matches(const std::string& text) const;

    const std::string& getPattern() const { return pattern; }
    int getKind() const { return kind; }
    bool isIgnoreCase() const { return ignoreCase; }
    int getTarget() const { return target; }

private:
    std::string pattern;
    int kind = STARTS_WITH;
    bool ignoreCase = false;
    int target = TARGET_URL;
};

}  // namespace util
