#include "util/TypedReadWriteLock.h"

namespace util {

void TypedReadWriteLock<WRITER_PRIORITY>::lockSlowly() {
    std::uint64_t current = word_.fetch_add(WRITER, std::memory_order_relaxed) + WRITER;
    unsigned attempt = 0;
    for (;;) {
        if ((current & (WRITER_INSIDE | READERS)) == 0 &&
            word_.compare_exchange_weak(current, current | WRITER_INSIDE, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
            return;
        }
        detail::spinBackOffStep(attempt);
        current = word_.load(std::memory_order_relaxed);
    }
}

void TypedReadWriteLock<WRITER_PRIORITY>::backOffAndReadLock() {
    unsigned attempt = 0;
    do {
        word_.fetch_sub(1, std::memory_order_relaxed);
        do {
            detail::spinBackOffStep(attempt);
        } while (word_.load(std::memory_order_relaxed) >= WRITER);
    } while (word_.fetch_add(1, std::memory_order_acquire) >= WRITER);
}

}  // namespace util
