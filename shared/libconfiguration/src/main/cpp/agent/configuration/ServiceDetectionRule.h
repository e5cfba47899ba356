// One rule of the server's service detection: requests whose host or URL
// matches the filter belong to the service the target pattern names.
// A plain value, copied by its users.
#pragma once

#include <string>

#include "util/UrlPattern.h"

namespace agent {
namespace configuration {

struct ServiceDetectionRule {
    std::string targetServicePattern;
    util::UrlPattern filter;
};

}  // namespace configuration
}  // namespace agent
