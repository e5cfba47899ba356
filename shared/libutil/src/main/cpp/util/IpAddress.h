// One IPv4 or IPv6 address parsed from text and printed in the standard text
// forms. A plain value: no shared state, owned by its user, any thread.
#pragma once

#include <cstddef>
#include <string>

#include "util/EncodedTextView.h"
#include "util/String.h"

namespace util {

class IpAddress {
public:
    IpAddress() = default;

    // Clears the address, then tries the IPv6 form, else dotted-decimal IPv4.
    // On failure the family is 0.
    [[nodiscard]] bool parse(const char* text);
    [[nodiscard]] bool parse(const std::string& text);
    [[nodiscard]] bool parse(const String& text);
    [[nodiscard]] bool parse(const EncodedTextView& text);
    [[nodiscard]] bool parse(const char* text, std::size_t length);

    // inet_ntop's text for IPv4 and IPv6; "<undefined>" for anything else.
    std::string toString() const;

    int getFamily() const { return family_; }
    const unsigned char* getBytes() const { return bytes_; }

    // Strict dotted decimal (four octets, leading zeros allowed); writes the
    // four bytes only on success.
    [[nodiscard]] static bool parseIpv4(const char* text, std::size_t length, unsigned char* out);
    // The IPv6 text form; writes the sixteen bytes only on success.
    [[nodiscard]] static bool parseIpv6(const char* text, std::size_t length, unsigned char* out);

private:
    unsigned char bytes_[16] = {};
    int family_ = 0;
};

// Formats an interface address record: one flag byte (non-zero: IPv6), then
// the 4 or 16 address bytes.
std::string formatIpAddress(const unsigned char* record);

}  // namespace util
