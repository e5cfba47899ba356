// Tag ids of new sub-paths from one counter in shared memory, so that no two
// tracing processes of a cluster hand out the same id before it wraps. One
// per worker correlation engine (which owns it) over the handler's counter
// block; any thread of any process.
#pragma once

#include <cstdint>

#include "correlation/ITagIdProvider.h"

namespace agent {
namespace multiprocess {

class SharedTagIdProvider : public correlation::ITagIdProvider {
public:
    // Requires: counter lies in shared memory that outlives the provider.
    explicit SharedTagIdProvider(std::uint32_t* counter) : counter_(counter) {}

    // The counter before its increment, bit 31 cleared: 0 .. 2147483647, then 0 again.
    std::int32_t nextTagId() override {
        return static_cast<std::int32_t>(__atomic_fetch_add(counter_, 1U, __ATOMIC_SEQ_CST) & 0x7FFFFFFFU);
    }
    void setTagId(std::int32_t tagId) override {
        __atomic_store_n(counter_, static_cast<std::uint32_t>(tagId), __ATOMIC_SEQ_CST);
    }

private:
    std::uint32_t* counter_;
};

}  // namespace multiprocess
}  // namespace agent
