// Tag ids from one atomic counter of this process. Owned by the engine; any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "correlation/ITagIdProvider.h"

namespace correlation {

class AtomicTagIdProvider : public ITagIdProvider {
public:
    AtomicTagIdProvider() : counter_(0) {}
    int32_t nextTagId() override { return static_cast<int32_t>(counter_.fetch_add(1) & 0x7FFFFFFFU); }
    void setTagId(int32_t tagId) override { counter_.store(static_cast<uint32_t>(tagId)); }

private:
    std::atomic<uint32_t> counter_;
};

}  // namespace correlation
