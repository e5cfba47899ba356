// The source of the tag ids of new sub-paths: a process-wide counter, or one in
// shared memory across cluster workers. Owned by the engine; any thread.
#pragma once

#include <cstdint>

namespace correlation {

class ITagIdProvider {
public:
    virtual ~ITagIdProvider() = default;
    // The next tag id, 0 to 2147483647, then wrapping.
    virtual int32_t nextTagId() = 0;
    virtual void setTagId(int32_t tagId) = 0;
};

}  // namespace correlation
