// Owns one parsed JSON document; every JSON node over the document shares the
// holder, so the document lives as long as any node over it. Read-only after
// parsing, so any thread may read through it.
#pragma once

#include <memory>
#include <string>

class JSONValue;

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

    const JSONValue* getRoot() const { return root_.get(); }

private:
    std::unique_ptr<JSONValue> root_;
};

}  // namespace detail
}  // namespace structured
}  // namespace config
}  // namespace agent
