// IP address and address-range parsing of arbitrary bytes; a parsed address
// must print and parse back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/IpAddress.h"
#include "util/IpRange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char> bytes(data, data + size);
    util::IpAddress address;
    if (address.parse(bytes.data(), bytes.size())) {
        util::IpAddress again;
        if (!again.parse(address.toString()) || std::memcmp(again.getBytes(), address.getBytes(), 16) != 0) {
            std::abort();
        }
    }
    const std::string text(bytes.begin(), bytes.end());
    unsigned char first[16];
    unsigned char mask[16];
    if (util::parseIpAddress(text, first, mask)) {
        util::IpRange::subnet(first, mask).toString();
        util::IpRange::subnet(first, mask).contains(text);
        util::IpRange::range(first, first).contains("10.0.0.1");
    }
    return 0;
}
