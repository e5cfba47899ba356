// The cluster socket's address: an abstract Unix-domain name (no file) that
// the companion binds and every worker connects to. Both sides pass the
// whole structure as the address length, so the name is NUL-padded to it.
// Plain functions; any thread.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace agent {
namespace multiprocess {

// The length both bind and connect pass: the whole sockaddr_un.
constexpr socklen_t ABSTRACT_ADDRESS_LENGTH = sizeof(sockaddr_un);

// Family AF_UNIX, a leading 0, then at most 106 characters of the name.
sockaddr_un makeAbstractAddress(const std::string& name);

}  // namespace multiprocess
}  // namespace agent
