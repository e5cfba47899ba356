// Locally given option pairs whose names begin with "debug" or "option",
// answering look-ups in the server option maps' path form ("booleanMap/<name>",
// "longMap/<name>", "stringMap/<name>"; all three share one name space).
// Filled during the option merges on the constructing thread, read afterwards.
#pragma once

#include <map>
#include <string>

#include "agent/config/structured/ConfigAccessor.h"

namespace agent {

class OptionSet : public config::structured::ConfigAccessor {
public:
    OptionSet() = default;
    OptionSet(const OptionSet&) = delete;
    OptionSet& operator=(const OptionSet&) = delete;

    // Inserts the pair or replaces the value of an existing name.
    void set(const std::string& name, const std::string& value);

    [[nodiscard]] bool findNumber(const std::string& path, apr_int64_t& out) const override;
    [[nodiscard]] bool findBool(const std::string& path, bool& out) const override;
    [[nodiscard]] bool findString(const std::string& path, std::string& out) const override;

    const std::map<std::string, std::string>& getValues() const { return values_; }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace agent
