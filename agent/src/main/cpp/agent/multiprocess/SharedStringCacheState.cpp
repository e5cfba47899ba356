/*
 * Keeps one flag in a single shared byte that is read and written atomically, so no lock word is
 * needed.
 */
#include "agent/multiprocess/SharedStringCacheState.h"

#include <cstdint>

#include "agent/multiprocess/SharedMemoryBlock.h"

namespace agent {
namespace multiprocess {

SharedStringCacheState::SharedStringCacheState() : block_(new SharedMemoryBlock(1)) {}

SharedStringCacheState::~SharedStringCacheState() = default;

void SharedStringCacheState::setNoCaching(bool noCaching) {
    __atomic_store_n(static_cast<std::uint8_t*>(block_->getAddress()), noCaching ? 1 : 0, __ATOMIC_SEQ_CST);
}

bool SharedStringCacheState::isNoCaching() const {
    // The byte starts at zero, so caching counts as allowed until setNoCaching(true) is called.
    return __atomic_load_n(static_cast<const std::uint8_t*>(block_->getAddress()), __ATOMIC_ACQUIRE) != 0;
}

}  // namespace multiprocess
}  // namespace agent
