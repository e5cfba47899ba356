// The IPv6 documentation prefix as an address range, for client address
// rules in tests. Test-only.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "util/IpRange.h"

namespace technologytest {

// 2001:db8:: to 2001:db8:ffff:ffff:ffff:ffff:ffff:ffff.
inline util::IpRange documentationRange() {
    unsigned char first[16];
    unsigned char last[16];
    EXPECT_EQ(inet_pton(AF_INET6, "2001:db8::", first), 1);
    EXPECT_EQ(inet_pton(AF_INET6, "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", last), 1);
    return util::IpRange::range(first, last);
}

}  // namespace technologytest
