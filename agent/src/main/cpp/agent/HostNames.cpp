/*
 * Decides whether a name means the loopback interface or matches a given host name, and builds the
 * container that answers for loopback names. The comparisons work on raw bytes with explicit
 * lengths, so names need no terminating zero.
 */
#include "agent/HostNames.h"

#include <cstring>

#include "util/AsciiCase.h"
#include "util/IpAddress.h"

namespace agent {

namespace {

bool equals(const util::EncodedTextView& name, const char* text) {
    const std::size_t length = std::strlen(text);
    return name.length == length && std::memcmp(name.data, text, length) == 0;
}

}  // namespace

bool isLoopbackHostName(const util::EncodedTextView& name, bool anyLoopbackIpv4) {
    if (name.data == nullptr) return false;
    if (equals(name, "localhost") || equals(name, "127.0.0.1") || equals(name, "[::1]") || equals(name, "::1")) {
        return true;
    }
    // The prefix test is cheap and comes first; the parser then rejects names such as "127.x" that
    // only look like an address.
    if (!anyLoopbackIpv4 || name.length < 4 || std::memcmp(name.data, "127.", 4) != 0) return false;
    unsigned char address[4];
    return util::IpAddress::parseIpv4(name.data, name.length, address);
}

bool matchesHostName(const std::string& hostName, const char* name, std::size_t length, bool exact) {
    // A host name "web1." counts as 4 characters, so it matches "web1.lan" as a prefix, but with
    // exact only a 4-character name.
    std::size_t hostLength = hostName.size();
    if (hostLength > 0 && hostName[hostLength - 1] == '.') --hostLength;
    if (hostLength == 0 || name == nullptr) return false;
    if (exact ? length != hostLength : length < hostLength) return false;
    return util::asciiEqualsIgnoreCase(hostName.data(), name, hostLength);
}

util::IpContainer createLoopbackContainer() {
    static const unsigned char LOOPBACK[4] = {127, 0, 0, 1};
    util::IpContainer container(util::EncodedString("localhost", util::ccsid::CCSID_UTF8));
    container.addAddress(util::IpContainer::Address::IPv4, LOOPBACK);
    return container;
}

}  // namespace agent
