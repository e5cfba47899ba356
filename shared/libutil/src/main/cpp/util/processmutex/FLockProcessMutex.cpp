/*
 * Supplies the flock(2) calls behind the base class's lock, tryLock and unlock, repeating a call
 * that a signal interrupts and leaving errno for the caller to read.
 */
#include "util/processmutex/FLockProcessMutex.h"

#include <sys/file.h>

#include <cerrno>

namespace util {
namespace processmutex {

namespace {

template <class Call>
bool retryOnInterrupt(Call call) {
    int result;
    do {
        result = call();
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

bool FLockProcessMutex::lockFile() {
    return retryOnInterrupt([this] { return ::flock(fd_, LOCK_EX); });
}

bool FLockProcessMutex::tryLockFile() {
    return retryOnInterrupt([this] { return ::flock(fd_, LOCK_EX | LOCK_NB); });
}

bool FLockProcessMutex::unlockFile() {
    return retryOnInterrupt([this] { return ::flock(fd_, LOCK_UN); });
}

// Reads the errno that tryLockFile left, so ask before another call can change it.
bool FLockProcessMutex::isWouldBlock() const { return errno == EAGAIN; }

}  // namespace processmutex
}  // namespace util
