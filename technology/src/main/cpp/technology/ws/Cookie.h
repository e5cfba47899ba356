// One cookie of a request's cookie header as it was written: name, value,
// whether the value stood in double quotes or there was no '=' at all, and
// the raw '$' attributes that followed it, so that the header can be written
// back unchanged. Owned by its CookieCollection.
#pragma once

#include <string>

namespace technology {
namespace ws {

struct Cookie {
    std::string name;
    std::string value;
    bool quoted = false;
    // Read without '=' ("a" in "a; b=2"): written back as the name alone.
    bool bare = false;
    // Raw text from behind the value up to the end of the last '$' attribute
    // that followed it ("; $Path=/"); empty when none followed.
    std::string attributes;
};

}  // namespace ws
}  // namespace technology
