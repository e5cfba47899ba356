/*
 * Sets up and operates a pthread mutex that several processes share. initialize() must finish
 * before another process locks, since it writes both the creator's process id and the mutex
 * itself. lock() also repairs the mutex after an owner died.
 */
#include "util/RobustMutex.h"

#include <cerrno>

#include "util/ErrnoException.h"
#include "util/ProcessThreadId.h"
#include "util/ThrowWithLocation.h"

namespace util {

namespace {

// The pthread calls return the error number instead of setting errno, so result itself goes into
// the exception.
void checkCall(int result, const char* call) {
    if (result != 0) KESTROVA_THROW(ErrnoException, call, result);
}

// Destroys the attribute object on every way out.
class MutexAttributes {
public:
    MutexAttributes() { checkCall(pthread_mutexattr_init(&attributes), "pthread_mutexattr_init"); }
    ~MutexAttributes() { pthread_mutexattr_destroy(&attributes); }
    MutexAttributes(const MutexAttributes&) = delete;
    MutexAttributes& operator=(const MutexAttributes&) = delete;
    pthread_mutexattr_t attributes;
};

}  // namespace

void RobustMutex::initialize() {
    creatorPid_ = util::getpid();
    MutexAttributes attributes;
    checkCall(pthread_mutexattr_setpshared(&attributes.attributes, PTHREAD_PROCESS_SHARED),
              "pthread_mutexattr_setpshared");
    // Only a robust mutex reports a dead owner as EOWNERDEAD; with the default attribute the next
    // locker would block.
    checkCall(pthread_mutexattr_setrobust(&attributes.attributes, PTHREAD_MUTEX_ROBUST), "pthread_mutexattr_setrobust");
    checkCall(pthread_mutex_init(&mutex_, &attributes.attributes), "pthread_mutex_init");
}

void RobustMutex::lock() {
    int result = pthread_mutex_lock(&mutex_);
    if (result == EOWNERDEAD) {
        // The last owner died holding it; the shared state is taken as it stands.
        pthread_mutex_consistent(&mutex_);
        // The mutex must be marked consistent before this unlock, or later locks would fail with
        // ENOTRECOVERABLE.
        pthread_mutex_unlock(&mutex_);
        result = pthread_mutex_lock(&mutex_);
    }
    checkCall(result, "pthread_mutex_lock");
}

void RobustMutex::unlock() { pthread_mutex_unlock(&mutex_); }

void RobustMutex::destroy() { pthread_mutex_destroy(&mutex_); }

}  // namespace util
