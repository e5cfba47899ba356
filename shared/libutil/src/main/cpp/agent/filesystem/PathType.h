// A path as the filesystem interface passes it: a text with component
// appending ('/' and the component, no normalisation). A plain value.
#pragma once

#include <string>

namespace agent {
namespace filesystem {

class path_type {
public:
    path_type() = default;
    path_type(const std::string& text) : text_(text) {}  // NOLINT: paths convert from text on purpose
    path_type(const char* text) : text_(text) {}         // NOLINT

    operator std::string() const { return text_; }
    const std::string& string() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    // The last component, as util::Path::getFileName gives it.
    path_type filename() const;

    path_type& operator/=(const std::string& component) {
        text_ += '/';
        text_ += component;
        return *this;
    }
    path_type operator/(const std::string& component) const {
        path_type joined(*this);
        joined /= component;
        return joined;
    }
    bool operator==(const path_type& other) const { return text_ == other.text_; }

private:
    std::string text_;
};

}  // namespace filesystem
}  // namespace agent
