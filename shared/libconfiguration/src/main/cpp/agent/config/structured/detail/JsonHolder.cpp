#include "agent/config/structured/detail/JsonHolder.h"

#include "JSONValue.h"

namespace agent {
namespace config {
namespace structured {
namespace detail {

JsonHolder::JsonHolder(const std::string& jsonText) : root(JSON::parse(jsonText.c_str())), owns(true) {}

JsonHolder::~JsonHolder() {
    if (owns) delete root;
}

}  // namespace detail
}  // namespace structured
}  // namespace config
}  // namespace agent
