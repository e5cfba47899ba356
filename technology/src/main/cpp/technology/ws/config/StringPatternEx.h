// A pattern over request text (or a mobile application's name) and the
// application it selects: one rule of application detection. A plain value
// owned by the configuration; any thread may read it.
#pragma once

#include <string>

#include "util/UrlPattern.h"

namespace technology {
namespace ws {
namespace config {

struct StringPatternEx {
    util::UrlPattern pattern;
    std::string applicationId;
};

}  // namespace config
}  // namespace ws
}  // namespace technology
