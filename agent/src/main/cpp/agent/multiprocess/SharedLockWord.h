// Scoped holds on a read-write lock word that lies in shared memory (the
// util::AtomicReadWriteLock protocol, shared by every process of a cluster),
// for the agent's shared-memory containers. Any thread of any process.
#pragma once

#include <cstdint>

#include "util/AtomicReadWriteLock.h"

namespace agent {
namespace multiprocess {

template <void (*Acquire)(std::int32_t*), void (*Release)(std::int32_t*)>
class LockWordHold {
public:
    explicit LockWordHold(std::int32_t* word) : word_(word) { Acquire(word_); }
    ~LockWordHold() { Release(word_); }
    LockWordHold(const LockWordHold&) = delete;
    LockWordHold& operator=(const LockWordHold&) = delete;

private:
    std::int32_t* word_;
};

using ReadHold = LockWordHold<util::AtomicReadWriteLock::lockReadInline, util::AtomicReadWriteLock::unlockReadInline>;
using WriteHold = LockWordHold<util::AtomicReadWriteLock::lockWriteInline, util::AtomicReadWriteLock::unlockInline>;

}  // namespace multiprocess
}  // namespace agent
