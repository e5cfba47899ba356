// A path into a configuration tree: the non-empty segments between '/'
// characters of its text. A plain value; any thread may use its own copies.
#pragma once

#include <string>
#include <vector>

namespace agent {
namespace config {
namespace structured {

class ConfigPath {
public:
    // 'a/b', '/a/b' and 'a//b/' give the segments a and b; nothing is trimmed.
    explicit ConfigPath(const std::string& text);

    // All segments but the last, with an empty text.
    // Requires: at least one segment (else ConfigException "no parent path").
    ConfigPath getParent() const;

    const std::vector<std::string>& getSegments() const { return segments_; }
    // Requires: at least one segment.
    const std::string& getLastSegment() const { return segments_.back(); }
    bool isRoot() const { return segments_.empty(); }
    const std::string& getText() const { return text_; }

private:
    ConfigPath() = default;

    std::vector<std::string> segments_;
    std::string text_;
};

}  // namespace structured
}  // namespace config
}  // namespace agent
