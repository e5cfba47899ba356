// The bootstrap version record handed between the loading stages (loader
// add-on, technology loader, agent): a plain C record across library
// boundaries, so its layout never changes. Whoever hands one out owns the
// time-stamp text; receivers copy it before the owner goes away.
#pragma once

#include <cstdint>

namespace agent {

struct BootstrapVersion {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
    std::uint32_t build;
    const char* timeStamp;
};

}  // namespace agent
