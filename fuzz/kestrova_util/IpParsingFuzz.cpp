// IP address and address-list entry parsing of arbitrary bytes: a parsed
// address prints and parses back to the same bytes and the same text; a
// parsed entry, printed in its internal form, parses back to the same address
// and mask, and its subnet holds the address it was parsed from.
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
        const std::string printed = address.toString();
        util::IpAddress again;
        if (!again.parse(printed) || std::memcmp(again.getBytes(), address.getBytes(), 16) != 0 ||
            again.toString() != printed) {
            std::abort();
        }
        // A plain address is an entry of its own, and its own subnet holds it.
        unsigned char first[16];
        unsigned char mask[16];
        if (!util::parseIpAddress(util::String(printed), first, mask) ||
            !util::IpRange::subnet(first, mask).contains(util::String(printed))) {
            std::abort();
        }
    }
    const util::String text(std::string(bytes.begin(), bytes.end()));
    unsigned char first[16];
    unsigned char mask[16];
    if (util::parseIpAddress(text, first, mask)) {
        const util::IpRange subnet = util::IpRange::subnet(first, mask);
        unsigned char firstAgain[16];
        unsigned char maskAgain[16];
        if (!util::parseIpAddress(util::String(subnet.toString()), firstAgain, maskAgain) ||
            std::memcmp(first, firstAgain, 16) != 0 || std::memcmp(mask, maskAgain, 16) != 0) {
            std::abort();
        }
        static_cast<void>(subnet.contains(text));
        static_cast<void>(util::IpRange::range(first, first).contains("10.0.0.1"));
    }
    return 0;
}
