// One user-agent rule of the server's UEM settings: a pattern over the
// "User-Agent" value and the switches it gives a matching request. A plain
// value copied into configurations and request contexts; any thread may read it.
#pragma once

#include "util/UrlPattern.h"

namespace agent {
namespace configuration {

struct UserAgentRule {
    // Empty text, starts-with, case-sensitive, whole text: a default rule
    // matches every user agent, but it is only used when no rule matched.
    util::UrlPattern pattern;
    bool ignoreRestrictions = false;
    bool disableAllRUM = false;
    bool healthcheck = false;
};

}  // namespace configuration
}  // namespace agent
