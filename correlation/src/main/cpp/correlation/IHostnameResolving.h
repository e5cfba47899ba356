// The host-name resolver that the engine's host-name processing asks; the
// engine only reads its cache size for the health log here. Owned by the path
// agent; any thread.
#pragma once

#include <cstdint>

namespace correlation {

class IHostnameResolving {
public:
    virtual ~IHostnameResolving() = default;
    virtual uint32_t getCacheSize() = 0;
};

}  // namespace correlation
