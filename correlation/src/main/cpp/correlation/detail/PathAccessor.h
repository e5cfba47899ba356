// The path table behind HTessline handles: 4096 slots of {generation,
// sub-path} (slot 0 unused), the list of active sub-paths and the finished
// vector the sender takes ended sub-paths from. Written under its spin lock;
// looked up without a lock: the generation is stored before the pointer and
// cleared before it (release stores, acquire loads), so a reader that matches
// the generation sees that sub-path or none; callers compare the sub-path's
// own handle again once they hold access. Owned by the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include <boost/noncopyable.hpp>

#include "correlation/Types.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace correlation {

class SubPath;
class SubPathAccess;

class PathAccessor : private boost::noncopyable {
public:
    static constexpr uint32_t CAPACITY = 4096;

    PathAccessor();

    // Registers a started sub-path: its handle (also stored in it), or 0 when
    // no slot is left (at most 4094 at once).
    HTessline insert(SubPath* path);
    // Moves the sub-path the handle names from the table and the active list
    // to the finished vector; null when the handle finds none. With access,
    // an exclusive access named operation is taken on it before the lock is
    // released, so the sender cannot release it under the caller.
    SubPath* removeToFinished(HTessline handle, SubPathAccess* access = nullptr, const char* operation = nullptr);
    // The lock-free lookup: the sub-path of the handle's generation or null.
    SubPath* lookup(HTessline handle) const;
    // Under the lock: the sub-path the handle names, or null.
    SubPath* find(HTessline handle);

    // Copies the active list (start order) into paths.
    void copyActive(std::vector<SubPath*>& paths);
    // Exchanges the finished vector with paths (which should be empty and reserved).
    void swapFinished(std::vector<SubPath*>& paths);
    // Appends sub-paths to the end of the finished vector.
    void appendFinished(const std::vector<SubPath*>& paths);
    // Moves every active sub-path to the finished vector.
    void finishAll();
    uint32_t getActiveCount();
    uint32_t getFinishedCount();

    util::SpinLock& getLock() KESTROVA_RETURN_CAPABILITY(lock_) { return lock_; }

private:
    SubPath* removeLocked(HTessline handle) KESTROVA_REQUIRES(lock_);
    void unlinkActive(SubPath* path) KESTROVA_REQUIRES(lock_);

    util::SpinLock lock_;
    std::atomic<uint32_t> generations_[CAPACITY];
    std::atomic<SubPath*> paths_[CAPACITY];
    uint32_t nextFree_ KESTROVA_GUARDED_BY(lock_);
    uint32_t sequence_ KESTROVA_GUARDED_BY(lock_);
    SubPath* activeFirst_ KESTROVA_GUARDED_BY(lock_);
    SubPath* activeLast_ KESTROVA_GUARDED_BY(lock_);
    uint32_t activeCount_ KESTROVA_GUARDED_BY(lock_);
    std::vector<SubPath*> finished_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace correlation
