/*
 * Holds a peer's addresses in the order they were added, with a linear search on each add to keep
 * duplicates out.
 */
#include "util/IpContainer.h"

#include <algorithm>
#include <cstring>

#include "util/Preconditions.h"

namespace util {

IpContainer::Address::Address(Type type, const unsigned char* ipBuffer) : type_(type) {
    KESTROVA_ASSERT_TEXT(type == IPv4 || type == IPv6, "type==IPv4 || type==IPv6");
    KESTROVA_ASSERT_TEXT(ipBuffer != nullptr, "ipBuffer!=0");
    // An IPv4 address fills the first 4 bytes only; the other 12 keep their zeros and operator==
    // does not look at them.
    std::memcpy(bytes_, ipBuffer, type == IPv4 ? 4 : 16);
}

bool IpContainer::Address::operator==(const Address& other) const {
    return type_ == other.type_ && std::memcmp(bytes_, other.bytes_, type_ == IPv4 ? 4 : 16) == 0;
}

bool IpContainer::addAddress(Address::Type type, const unsigned char* ipBuffer) {
    Address address(type, ipBuffer);
    // Set before the duplicate check, so an address that is already present still marks the
    // container resolved although false is returned.
    resolved_ = true;
    if (std::find(addresses_.begin(), addresses_.end(), address) != addresses_.end()) return false;
    addresses_.push_back(address);
    return true;
}

void IpContainer::removeAddresses(Address::Type type) {
    addresses_.erase(std::remove_if(addresses_.begin(), addresses_.end(),
                                    [type](const Address& address) { return address.getType() == type; }),
                     addresses_.end());
}

void IpContainer::setPort(int value) {
    port_ = value;
    resolved_ = true;
}

}  // namespace util
