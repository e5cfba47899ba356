#include "agent/config/structured/detail/JsonHolder.h"

#include "JSONValue.h"

namespace agent {
namespace config {
namespace structured {
namespace detail {

JsonHolder::JsonHolder(const std::string& jsonText) : root_(JSON::parse(jsonText.c_str())) {}

// Here, where JSONValue is complete.
JsonHolder::~JsonHolder() = default;

}  // namespace detail
}  // namespace structured
}  // namespace config
}  // namespace agent
