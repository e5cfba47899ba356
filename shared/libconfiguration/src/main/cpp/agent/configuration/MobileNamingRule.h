// One rule of the mobile RUM configuration that maps a matching text to a
// mobile application id. A plain value, copied by its users.
#pragma once

#include <string>

#include "util/UrlPattern.h"

namespace agent {
namespace configuration {

struct MobileNamingRule {
    util::UrlPattern pattern;
    std::string applicationId;
};

}  // namespace configuration
}  // namespace agent
