// Host-name rules shared by the host-name resolvers: which names denote the
// loopback interface, and the case-insensitive prefix match of a host name
// against a name that may carry its domain. Plain functions; any thread.
#pragma once

#include <cstddef>
#include <string>

#include "util/EncodedTextView.h"
#include "util/IpContainer.h"

namespace agent {

// "localhost", "127.0.0.1", "[::1]" and "::1"; with anyLoopbackIpv4 also every
// other dotted IPv4 address that begins with "127.".
bool isLoopbackHostName(const util::EncodedTextView& name, bool anyLoopbackIpv4);

// hostName, without one trailing '.', equals the beginning of name (ASCII case
// ignored); with exact the whole of name. An empty host name matches nothing.
bool matchesHostName(const std::string& hostName, const char* name, std::size_t length, bool exact);

// The resolvers' answer for a loopback name: "localhost" (UTF-8) holding
// 127.0.0.1.
util::IpContainer createLoopbackContainer();

}  // namespace agent
