// One browser condition of a web application's UEM settings: name patterns
// that must all match the "User-Agent" value and an optional version bound.
// The configuration reader builds it here, below the web request layer that
// tests requests against it; a plain value, copied into that layer's
// configurations and read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/UrlPattern.h"

namespace technology {
namespace ws {
namespace config {

struct BrowserMatcher {
    enum Comparator : std::int32_t { NO_VERSION = 0, LESS_EQUALS = 1, EQUALS = 2, GREATER_EQUALS = 3 };
    static constexpr std::int32_t NO_VERSION_BOUND = -1;

    BrowserMatcher() = default;
    BrowserMatcher(std::int32_t comparator, std::string prefix, std::int32_t bound,
                   std::vector<util::UrlPattern> namePatterns)
        : versionComparator(comparator),
          versionPrefix(std::move(prefix)),
          version(bound),
          patterns(std::move(namePatterns)) {}

    std::int32_t versionComparator = NO_VERSION;
    // The browser name that stands right before the version number.
    std::string versionPrefix;
    std::int32_t version = NO_VERSION_BOUND;
    std::vector<util::UrlPattern> patterns;

    // Every pattern matches the User-Agent and, with a version condition (a
    // comparator, a name and a bound), the number behind the name's last
    // occurrence (found ignoring case; blanks and a sign allowed before it)
    // meets the bound; a missing name or number does not match. A comparator
    // of an unknown number accepts any number.
    bool matches(const std::string& userAgent) const;
    // "BrowserMatcher[comparator,prefix,version,{(matcher,caseSensitive,pattern)...}]" for logs.
    std::string toString() const;
};

}  // namespace config
}  // namespace ws
}  // namespace technology
