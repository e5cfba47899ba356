// Read access to configuration values by path. Each operation writes out only
// when it reports found. Implemented by the hive and by the option sets.
#pragma once

#include <apr.h>

#include <string>

namespace agent {
namespace config {
namespace structured {

class ConfigAccessor {
public:
    virtual ~ConfigAccessor() = default;
    [[nodiscard]] virtual bool findNumber(const std::string& path, apr_int64_t& out) const = 0;
    [[nodiscard]] virtual bool findBool(const std::string& path, bool& out) const = 0;
    [[nodiscard]] virtual bool findString(const std::string& path, std::string& out) const = 0;
};

}  // namespace structured
}  // namespace config
}  // namespace agent
