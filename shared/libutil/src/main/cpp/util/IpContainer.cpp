#include "util/IpContainer.h"

#include <algorithm>
#include <cstring>

#include "util/Preconditions.h"

namespace util {

IpContainer::Address::Address(Type type, const unsigned char* ipBuffer) : type(type) {
    KESTROVA_ASSERT(type==IPv4 || type==IPv6);
    KESTROVA_ASSERT(ipBuffer!=0);
    std::memcpy(bytes, ipBuffer, type == IPv4 ? 4 : 16);
}

bool IpContainer::Address::operator==(const Address& other) const {
    return type == other.type && std::memcmp(bytes, other.bytes, type == IPv4 ? 4 : 16) == 0;
}

void IpContainer::addAddress(Address::Type type, const unsigned char* ipBuffer) {
    Address address(type, ipBuffer);
    set = true;
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
        addresses.push_back(address);
    }
}

void IpContainer::setPort(int value) {
    port = value;
    set = true;
}

}  // namespace util
