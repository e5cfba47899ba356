#include "agent/config/structured/detail/JsonHolder.h"

#include "JSONValue.h"

namespace agent {
namespace config {
namespace structured {
namespace detail {

JsonHolder::JsonHolder(const std::string& jsonText) : root_(JSON::parse(jsonText.c_str())), owns_(true) {}

JsonHolder::~JsonHolder() {
    if (owns_) delete root_;
}

}  // namespace detail
}  // namespace structured
}  // namespace config
}  // namespace agent
