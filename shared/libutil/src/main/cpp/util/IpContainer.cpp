#include "util/IpContainer.h"

#include <algorithm>
#include <cstring>

#include "util/Preconditions.h"

namespace util {

IpContainer::Address::Address(Type type, const unsigned char* ipBuffer) : type_(type) {
    KESTROVA_ASSERT(type==IPv4 || type==IPv6);
    KESTROVA_ASSERT(ipBuffer!=0);
    std::memcpy(bytes_, ipBuffer, type == IPv4 ? 4 : 16);
}

bool IpContainer::Address::operator==(const Address& other) const {
    return type_ == other.type_ && std::memcmp(bytes_, other.bytes_, type_ == IPv4 ? 4 : 16) == 0;
}

void IpContainer::addAddress(Address::Type type, const unsigned char* ipBuffer) {
    Address address(type, ipBuffer);
    set_ = true;
    if (std::find(addresses_.begin(), addresses_.end(), address) == addresses_.end()) {
        addresses_.push_back(address);
    }
}

void IpContainer::setPort(int value) {
    port_ = value;
    set_ = true;
}

}  // namespace util
