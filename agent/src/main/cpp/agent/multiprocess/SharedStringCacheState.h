// The companion string cache's 'No Caching' state, one byte of shared memory
// that the workers read before they send a string. Owned by the
// multi-process handler, never destroyed; any thread of any process.
#pragma once

#include <memory>

#include "util/IStringCacheState.h"

namespace agent {
namespace multiprocess {

class SharedMemoryBlock;

class SharedStringCacheState : public util::IStringCacheState {
public:
    // Throws util::AprException when the shared memory cannot be made.
    SharedStringCacheState();
    ~SharedStringCacheState() override;

    void setNoCaching(bool noCaching) override;
    bool isNoCaching() const override;

private:
    std::unique_ptr<SharedMemoryBlock> block_;
};

}  // namespace multiprocess
}  // namespace agent
