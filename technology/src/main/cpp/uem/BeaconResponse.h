// The reply text of beacon-like special requests: "OK(" or "FL(", the
// message, ")", then "|name=value" properties with form-encoded values. A
// plain value built by one special request.
#pragma once

#include <string>

namespace uem {

class BeaconResponse {
public:
    explicit BeaconResponse(std::string message) : message_(std::move(message)) {}

    void setOk(bool ok) { ok_ = ok; }
    bool isOk() const { return ok_; }
    void addProperty(const std::string& name, const std::string& value);
    // Appends "," and the text to the message.
    void appendToMessage(const std::string& text);
    std::string toString() const;

private:
    bool ok_ = false;
    std::string message_;
    std::string properties_;
};

}  // namespace uem
