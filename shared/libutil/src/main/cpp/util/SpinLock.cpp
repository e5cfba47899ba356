/*
 * Waits for a held spin word by alternating one attempt with one back-off step, where the attempt
 * count selects how costly the step is.
 */
#include "util/SpinLock.h"

#include <sched.h>

#include "util/Sleep.h"

namespace util {

namespace detail {

void spinBackOff(unsigned attempt) {
    if (attempt < 32) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } else if (attempt < 40) {
        sched_yield();
    } else {
        sleepMicroseconds(1000);
    }
}

void spinBackOffStep(unsigned& attempt) {
    spinBackOff(attempt);
    if (attempt < 40) ++attempt;
}

}  // namespace detail

void spinWait(SpinWord* word) {
    unsigned attempt = 0;
    for (;;) {
        // The plain load keeps waiters reading a shared cache line; only a word seen free is worth
        // a compare-and-swap, which also provides the ordering.
        if (__atomic_load_n(word, __ATOMIC_RELAXED) == 0 && spinTryAcquire(word)) return;
        detail::spinBackOffStep(attempt);
    }
}

void spinLockAcquire(SpinWord* word) {
    if (!spinTryAcquire(word)) spinWait(word);
}

}  // namespace util
