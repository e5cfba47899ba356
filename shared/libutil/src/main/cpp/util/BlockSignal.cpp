/*
 * Reads the thread's mask first, with a null new set that changes nothing, so the result can tell
 * whether this call did the blocking.
 */
#include "util/BlockSignal.h"

#include <pthread.h>
#include <signal.h>

namespace util {

bool blockSignal(int signalNumber) {
    sigset_t blocked;
    sigemptyset(&blocked);
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    if (sigismember(&blocked, signalNumber) == 1) return false;
    sigset_t adding;
    sigemptyset(&adding);
    sigaddset(&adding, signalNumber);
    pthread_sigmask(SIG_BLOCK, &adding, nullptr);
    return true;
}

}  // namespace util
