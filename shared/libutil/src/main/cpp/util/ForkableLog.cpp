/*
 * Lets several processes write one set of rotating log files by sharing byte counts and the
 * current file index in memory. Each process also has its own index and its own open stream, and
 * rotateIfNeeded brings these in line with the shared index before deciding whether to rotate.
 * Written bytes are added to the shared count of the process's own index, so the total covers all
 * writers of that file. Failing to open a file ends rotation for the process concerned.
 */
#include "util/ForkableLog.h"

#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

#include "util/AprException.h"
#include "util/AprPool.h"
#include "util/FormatString.h"
#include "util/LockGuard.h"
#include "util/ProcessThreadId.h"

namespace util {

ForkableLog::ForkableLog()
    : sharedMemory_(nullptr),
      shared_(nullptr),
      creatorPid_(util::getpid()),
      rotationWarningGiven_(false),
      rotationDisabled_(false) {
    // Should the constructor throw, destroying the pool unmaps the shared memory.
    AprException::check(apr_shm_create(&sharedMemory_, sizeof(SharedState), nullptr, ownPool_.get()));
    shared_ = static_cast<SharedState*>(apr_shm_baseaddr_get(sharedMemory_));
    std::memset(static_cast<void*>(shared_), 0, sizeof(SharedState));
    shared_->rotationMutex.initialize();
    // Set last, so that no process locks the mutex before it is initialized.
    __atomic_store_n(&shared_->mutexReady, 1, __ATOMIC_SEQ_CST);
}

ForkableLog::~ForkableLog() {
    diagnosticsLog_.reset();
    // A forked child inherits this object too; only the creator may destroy the mutex, which other
    // processes could still be using. The flag is cleared first so that later rotations skip
    // locking it.
    if (shared_ != nullptr && util::getpid() == creatorPid_) {
        __atomic_store_n(&shared_->mutexReady, 0, __ATOMIC_SEQ_CST);
        shared_->rotationMutex.destroy();
    }
    shared_ = nullptr;
    apr_shm_destroy(sharedMemory_);
}

// Replacing deletes the previous log; null turns the diagnostics off.
void ForkableLog::setDiagnosticsLog(Log* diagnostics) {
    util::LockGuard guard(getMutex());
    diagnosticsLog_.reset(diagnostics);
}

void ForkableLog::diagnostic(const char* format, ...) {
    if (!diagnosticsLog_ || !diagnosticsLog_->isEnabled(LOG_DEBUG)) return;
    va_list arguments;
    va_start(arguments, format);
    std::string text = formatStringV(format, arguments);
    va_end(arguments);
    diagnosticsLog_->log(LOG_DEBUG, text.c_str());
}

void ForkableLog::addWrittenBytes(uint32_t count) {
    __atomic_fetch_add(&shared_->byteCounts[getRotationIndex()], count, __ATOMIC_SEQ_CST);
}

apr_status_t ForkableLog::rotateIfNeeded() {
    if (!hasBasePath() || rotationDisabled_) return APR_SUCCESS;
    if (getFile() == nullptr) {
        reopen(true);
        diagnostic("QQQ opening first file");
        if (getFile() == nullptr) return APR_SUCCESS;
    }
    // The clamp to 2147483648 leaves as much room again before the 32-bit count wraps to 0; a
    // maximum beyond that range could never be reached.
    uint64_t maximum =
        getMaximumFileSize() < MAXIMUM_SHARED_FILE_SIZE ? getMaximumFileSize() : MAXIMUM_SHARED_FILE_SIZE;
    int own = getRotationIndex();
    // Quick check without the mutex; index and count are read again once it is held.
    if (__atomic_load_n(&shared_->currentIndex, __ATOMIC_SEQ_CST) == own &&
        __atomic_load_n(&shared_->byteCounts[own], __ATOMIC_SEQ_CST) < maximum) {
        return APR_SUCCESS;
    }
    try {
        // Held only once the creator has set the mutex up; released before any handler runs.
        std::unique_lock<RobustMutex> rotation(shared_->rotationMutex, std::defer_lock);
        if (__atomic_load_n(&shared_->mutexReady, __ATOMIC_SEQ_CST) != 0) rotation.lock();
        int current = __atomic_load_n(&shared_->currentIndex, __ATOMIC_SEQ_CST);
        // If two processes both find file 1 full, the first moves on to 2. The second then sees 2
        // here, follows by appending so as not to erase the first one's lines, and finds a small
        // count, so it does not rotate again.
        if (current != own) {
            diagnostic("QQQ extern rotation: %d->%d", own, current);
            own = current;
            setRotationIndex(own);
            reopen(false);
        }
        uint32_t written = __atomic_load_n(&shared_->byteCounts[own], __ATOMIC_SEQ_CST);
        if (written >= maximum && !rotationDisabled_) {
            // The sequence is 0, 1, 2, 3, 4, 1 and so on; index 0 is not used again.
            int next = own >= 4 ? 1 : own + 1;
            diagnostic("QQQ own rotation after %u B:%d->%d", written, own, next);
            setRotationIndex(next);
            reopen(true);
            __atomic_store_n(&shared_->byteCounts[next], 0u, __ATOMIC_SEQ_CST);
            // Published after the count is cleared, so that followers do not meet the count of the
            // previous round.
            __atomic_store_n(&shared_->currentIndex, next, __ATOMIC_SEQ_CST);
        }
    } catch (const std::exception& e) {
        if (!rotationWarningGiven_) {
            if (getFile() != nullptr) {
                std::fprintf(getFile(), "WARNING: Unable to rotate log file: %s (suppressing this warning)\n",
                             e.what());
            }
            rotationWarningGiven_ = true;
        }
    }
    return APR_SUCCESS;
}

void ForkableLog::reopen(bool truncate) {
    closeFile();
    if (openLogFile(truncate ? "w+" : "a") != APR_SUCCESS) {
        reportOpenFailure();
        return;
    }
    FILE* file = getFile();
    // Whole lines per write, appended: lines of different processes never mix.
    setvbuf(file, nullptr, _IOLBF, 8192);
    if (truncate) {
        // The "w+" mode does not append: without O_APPEND this process would write at its own
        // offset, over lines that others have added since.
        int descriptor = fileno(file);
        int flags = fcntl(descriptor, F_GETFL);
        if (flags != -1) fcntl(descriptor, F_SETFL, flags | O_APPEND);
    }
}

// The flag is never cleared, so later calls to rotateIfNeeded return at once.
void ForkableLog::reportOpenFailure() {
    rotationDisabled_ = true;
    diagnostic("Unable to open next log file");
}

}  // namespace util
