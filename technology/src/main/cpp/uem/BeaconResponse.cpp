/*
 * Keeps message and properties apart until toString joins them, so the setters may be called in
 * any order. Only property values are encoded; names and message text go out as given.
 */
#include "uem/BeaconResponse.h"

#include "technology/ws/UrlEncoding.h"

namespace uem {

void BeaconResponse::addProperty(const std::string& name, const std::string& value) {
    properties_ += '|';
    properties_ += name;
    properties_ += '=';
    properties_ += technology::ws::urlEncode(value);
}

void BeaconResponse::appendToMessage(const std::string& text) {
    message_ += ',';
    message_ += text;
}

std::string BeaconResponse::toString() const { return (ok_ ? "OK(" : "FL(") + message_ + ")" + properties_; }

}  // namespace uem
