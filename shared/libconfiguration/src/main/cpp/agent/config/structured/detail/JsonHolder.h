// Owns one parsed JSON document; every JSON node over the document shares the
// holder, so the document lives as long as any node over it. Read-only after
// parsing, so any thread may read through it.
#pragma once

#include <string>

struct cJSON;

namespace agent {
namespace config {
namespace structured {
namespace detail {

class JsonHolder {
public:
    // Parses the whole text (one value, white space around it); root stays null on any error.
    explicit JsonHolder(const std::string& jsonText);
    ~JsonHolder();
    JsonHolder(const JsonHolder&) = delete;
    JsonHolder& operator=(const JsonHolder&) = delete;

    const cJSON* getRoot() const { return root; }

private:
    cJSON* root;
    bool owns;
};

}  // namespace detail
}  // namespace structured
}  // namespace config
}  // namespace agent
