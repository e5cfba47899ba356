/*
 * Fills all four texts of a pair from one of its two forms, converting name and value separately,
 * so that lookups and output later need no conversion.
 */
#include "uem/UrlParameter.h"

#include "technology/ws/UrlEncoding.h"

namespace uem {

UrlParameter UrlParameter::fromEncoded(const std::string& encodedName, const std::string& encodedValue) {
    return UrlParameter{technology::ws::urlDecode(encodedName), encodedName, technology::ws::urlDecode(encodedValue),
                        encodedValue};
}

UrlParameter UrlParameter::fromPlain(const std::string& name, const std::string& value) {
    return UrlParameter{name, technology::ws::urlEncode(name), value, technology::ws::urlEncode(value)};
}

}  // namespace uem
