/*
 * Combines a nested thread mutex with a file-based process mutex: lock and tryLock take the thread
 * half first, record the owner, then take the process half, and unlock releases the process half
 * first. The held flag and owner id sit behind their own read-write lock because threads that do
 * not hold the mutex read them too. lock, tryLock and unlock start with that ownership check,
 * which gives the uncounted reentrancy: after lock, lock, unlock the mutex is free.
 */
#include "util/ProcessThreadMutex.h"

#include <apr_general.h>

#include "util/AprException.h"
#include "util/AprPool.h"
#include "util/AtomicReadWriteLock.h"
#include "util/LockGuard.h"
#include "util/Mutex.h"
#include "util/Path.h"
#include "util/ProcessMutex.h"
#include "util/ProcessThreadId.h"
#include "util/ReadLockGuard.h"

namespace util {

namespace {

// APR stays initialised while the mutex lives (APR counts the calls).
struct AprInitialization {
    AprInitialization() { AprException::check(apr_initialize()); }
    ~AprInitialization() { apr_terminate(); }
    AprInitialization(const AprInitialization&) = delete;
    AprInitialization& operator=(const AprInitialization&) = delete;
};

std::string lockFilePath(const std::string& name, const std::string& directory, apr_pool_t* pool) {
    return (directory.empty() ? file::getTempDirectory(pool) : directory) + "/" + name + ".lock";
}

}  // namespace

struct ProcessThreadMutex::State {
    State(const std::string& name, const std::string& directory)
        : path(lockFilePath(name, directory, pool.get())),
          threadMutex(pool.get(), APR_THREAD_MUTEX_NESTED),
          processMutex(path),
          held(false),
          owner(0) {}

    // Member order matters: APR is initialised before the pool and terminated after it is gone,
    // path is computed with the pool, and processMutex is built from path.
    AprInitialization apr;
    AprPool pool;
    std::string path;
    // Guards no field: the thread and the process half of the lock itself.
    Mutex threadMutex;
    ProcessMutex processMutex;
    AtomicReadWriteLock stateWord;
    bool held KESTROVA_GUARDED_BY(stateWord);
    uint64_t owner KESTROVA_GUARDED_BY(stateWord);

    bool heldByCurrentThread() {
        ReadLockGuard guard(stateWord);
        return held && owner == getThreadId();
    }
    void setHeld(bool value) {
        LockGuard guard(stateWord);
        held = value;
        // The old owner id stays behind on release; heldByCurrentThread tests held first, so a
        // stale id does not count.
        if (value) owner = getThreadId();
    }
};

ProcessThreadMutex::ProcessThreadMutex(const std::string& name) : state_(new State(name, std::string())) {}

ProcessThreadMutex::ProcessThreadMutex(const std::string& name, const std::string& directory)
    : state_(new State(name, directory)) {}

ProcessThreadMutex::~ProcessThreadMutex() {
    if (state_->heldByCurrentThread()) {
        try {
            unlock();
        } catch (...) {
            // the descriptor closes with the process mutex below, which releases the file lock
        }
    }
}

void ProcessThreadMutex::lock() {
    if (state_->heldByCurrentThread()) return;
    state_->threadMutex.lock();
    // Recorded before the process lock is tried, since unlock ignores a thread that is not the
    // recorded owner.
    state_->setHeld(true);
    // A failing process lock leaves the thread mutex held: the caller's unlock
    // (or the destructor) releases it.
    state_->processMutex.lock();
}

bool ProcessThreadMutex::tryLock() {
    if (state_->heldByCurrentThread()) return true;
    if (state_->threadMutex.tryLock(0) == APR_EBUSY) return false;
    state_->setHeld(true);
    bool locked = false;
    try {
        locked = state_->processMutex.tryLock();
    } catch (...) {
        state_->setHeld(false);
        state_->threadMutex.unlock();
        throw;
    }
    if (locked) return true;
    state_->setHeld(false);
    state_->threadMutex.unlock();
    return false;
}

void ProcessThreadMutex::unlock() {
    if (!state_->heldByCurrentThread()) return;
    try {
        state_->processMutex.unlock();
    } catch (...) {
        state_->setHeld(false);
        state_->threadMutex.unlock();
        throw;
    }
    // Cleared while the thread mutex is still held: once it is free another thread may record
    // itself, and a late write here would wipe out that ownership.
    state_->setHeld(false);
    state_->threadMutex.unlock();
}

bool ProcessThreadMutex::isHeldByCurrentThread() { return state_->heldByCurrentThread(); }

const std::string& ProcessThreadMutex::getLockFilePath() const { return state_->path; }

}  // namespace util
