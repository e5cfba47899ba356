// The network-interface area of the OS facade. Its interface queries are not built yet; the facade holds the module so that its slot and order stay fixed.
#pragma once

namespace util {
namespace osapi {

class INetwork {
public:
    virtual ~INetwork() = default;
};

}  // namespace osapi
}  // namespace util
