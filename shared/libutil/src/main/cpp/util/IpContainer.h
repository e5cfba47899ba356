// The addresses (no duplicates), port and host name of one network peer, as
// filled by the forwarded-header parsers and the host-name resolvers and sent
// with trace attachments. A plain value owned by its user; not synchronised:
// the resolvers hand theirs out as shared pointers to const and replace a
// container instead of changing one that readers hold.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/EncodedString.h"

namespace util {

class IpContainer {
public:
    class Address {
    public:
        enum Type : std::uint8_t { IPv4 = 4, IPv6 = 6 };

        // Requires: type is IPv4 or IPv6; ipBuffer holds 4 or 16 bytes.
        Address(Type type, const unsigned char* ipBuffer);

        Type getType() const { return type_; }
        const unsigned char* getBytes() const { return bytes_; }
        // Same type and the same 4 (IPv4) or 16 (IPv6) bytes.
        bool operator==(const Address& other) const;

    private:
        Type type_;
        unsigned char bytes_[16] = {};
    };

    // What the resolvers share: a container that never changes once handed out.
    typedef std::shared_ptr<const IpContainer> Ptr;

    IpContainer() = default;
    explicit IpContainer(const EncodedString& hostName) : hostName_(hostName) {}

    // Marks the container resolved and appends the address unless it is
    // present; true when it was appended.
    bool addAddress(Address::Type type, const unsigned char* ipBuffer);
    // Drops every address of the type; the resolved mark stays.
    void removeAddresses(Address::Type type);
    // Marks the container resolved.
    void setPort(int value);

    const std::vector<Address>& getAddresses() const { return addresses_; }
    int getPort() const { return port_; }
    bool isResolved() const { return resolved_; }
    const EncodedString& getHostName() const { return hostName_; }
    void setHostName(const EncodedString& name) { hostName_ = name; }

private:
    EncodedString hostName_{std::string(), ccsid::CCSID_UTF8};
    std::vector<Address> addresses_;
    int port_ = -1;
    bool resolved_ = false;
};

}  // namespace util
