#include "agent/config/structured/detail/JsonHolder.h"

#include <cJSON.h>

namespace agent {
namespace config {
namespace structured {
namespace detail {

JsonHolder::JsonHolder(const std::string& jsonText) : root(nullptr), owns(true) {
    const char* end = nullptr;
    // Requiring the terminating zero rejects trailing garbage after the value.
    root = cJSON_ParseWithOpts(jsonText.c_str(), &end, 1);
}

JsonHolder::~JsonHolder() {
    if (owns && root != nullptr) cJSON_Delete(root);
}

}  // namespace detail
}  // namespace structured
}  // namespace config
}  // namespace agent
