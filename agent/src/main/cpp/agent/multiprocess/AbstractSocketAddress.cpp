#include "agent/multiprocess/AbstractSocketAddress.h"

#include <algorithm>
#include <cstring>

namespace agent {
namespace multiprocess {

sockaddr_un makeAbstractAddress(const std::string& name) {
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The first path byte stays 0 (abstract namespace), the last too.
    const std::size_t length = std::min(name.size(), sizeof(address.sun_path) - 2);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return address;
}

}  // namespace multiprocess
}  // namespace agent
