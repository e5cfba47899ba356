/*
 * Readers and writers meet in one word, changed only by atomic operations. A writer first sets bit
 * 0, which turns new readers away, then spins until the earlier ones have left.
 */
#include "util/AtomicReadWriteLock.h"

#include "util/SpinLock.h"

namespace util {

void AtomicReadWriteLock::lockReadInline(int32_t* word) {
    unsigned attempt = 0;
    for (;;) {
        // The old value decides: at 5 (a claim and two readers) the add gives 7, so this reader
        // takes its 2 back and waits.
        if ((__atomic_fetch_add(word, 2, __ATOMIC_SEQ_CST) & 1) == 0) return;
        __atomic_sub_fetch(word, 2, __ATOMIC_SEQ_CST);
        do {
            detail::spinBackOffStep(attempt);
        } while ((__atomic_load_n(word, __ATOMIC_RELAXED) & 1) != 0);
    }
}

void AtomicReadWriteLock::unlockInline(int32_t* word) {
    int32_t current = __atomic_load_n(word, __ATOMIC_RELAXED);
    // Only bit 0 is cleared, because a reader backing out may have its 2 in the word at this
    // moment.
    while (!__atomic_compare_exchange_n(word, &current, current & ~1, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
    }
}

void AtomicReadWriteLock::lockWriteInline(int32_t* word) {
    unsigned attempt = 0;
    for (;;) {
        int32_t current = __atomic_load_n(word, __ATOMIC_RELAXED);
        while (!__atomic_compare_exchange_n(word, &current, current | 1, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
        }
        if ((current & 1) == 0) break;
        detail::spinBackOffStep(attempt);
    }
    attempt = 0;
    while (__atomic_load_n(word, __ATOMIC_ACQUIRE) != 1) detail::spinBackOffStep(attempt);
}

}  // namespace util
