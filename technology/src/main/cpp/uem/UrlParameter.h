// One name/value pair of a query or beacon text, in decoded and in wire
// (form-encoded) form. A plain value.
#pragma once

#include <string>

namespace uem {

struct UrlParameter {
    std::string name;
    std::string encodedName;
    std::string value;
    std::string encodedValue;

    // The wire texts kept as they are; name and value are their decodings.
    static UrlParameter fromEncoded(const std::string& encodedName, const std::string& encodedValue);
    // The plain texts kept as they are; the wire forms are their encodings.
    static UrlParameter fromPlain(const std::string& name, const std::string& value);
};

}  // namespace uem
