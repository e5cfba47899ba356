// A rule over a request's URI and its query string: both patterns must
// match. A plain value owned by the configuration; any thread may read it.
#pragma once

#include "util/UrlPattern.h"

namespace util {

struct UriRule {
    UrlPattern uriMatcher;
    UrlPattern queryStringMatcher;
};

}  // namespace util
