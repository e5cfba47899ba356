/*
 * Each insertion publishes a sub-path in a slot, tags it with a growing sequence number and links
 * it at the tail of a doubly linked list threaded through the sub-paths themselves. Removal undoes
 * both under the same lock and passes the pointer to the finished vector, which swapFinished
 * empties for a caller. The next slot is searched ahead of need, so nextFree_ names an empty slot,
 * or is 0 while insertions must wait for a removal.
 */
#include "correlation/detail/PathAccessor.h"

#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "util/LockGuard.h"

namespace correlation {

PathAccessor::PathAccessor()
    : nextFree_(1), sequence_(0), activeFirst_(nullptr), activeLast_(nullptr), activeCount_(0) {
    for (uint32_t i = 0; i < CAPACITY; ++i) {
        generations_[i].store(0, std::memory_order_relaxed);
        paths_[i].store(nullptr, std::memory_order_relaxed);
    }
    util::LockGuard guard(lock_);
    finished_.reserve(CAPACITY);
}

HTessline PathAccessor::insert(SubPath* path) {
    util::LockGuard guard(lock_);
    const uint32_t index = nextFree_;
    const uint32_t sequence = ++sequence_;
    if (index == 0 || index >= CAPACITY) return 0;
    generations_[index].store(sequence, std::memory_order_release);
    paths_[index].store(path, std::memory_order_release);
    // The search starts behind the slot just filled and wraps to slot 1. With index 4095 the first
    // loop has nothing to visit and the second tries 1, 2 and so on.
    uint32_t found = 0;
    for (uint32_t i = index + 1; i < CAPACITY && found == 0; ++i) {
        if (paths_[i].load(std::memory_order_relaxed) == nullptr) found = i;
    }
    for (uint32_t i = 1; i < index && found == 0; ++i) {
        if (paths_[i].load(std::memory_order_relaxed) == nullptr) found = i;
    }
    if (found == 0) {
        // The last free slot stays free: at most 4094 paths at once, and every
        // insertion fails until a path leaves.
        generations_[index].store(0, std::memory_order_release);
        paths_[index].store(nullptr, std::memory_order_release);
        nextFree_ = 0;
        return 0;
    }
    nextFree_ = found;
    const HTessline handle = makeHandle(sequence, index);
    // The sub-path itself is changed only from here on, so a failed insertion leaves its handle
    // and links untouched.
    path->setHandle(handle);
    path->activePrevious_ = activeLast_;
    path->activeNext_ = nullptr;
    if (activeLast_ != nullptr) {
        activeLast_->activeNext_ = path;
    } else {
        activeFirst_ = path;
    }
    activeLast_ = path;
    ++activeCount_;
    return handle;
}

SubPath* PathAccessor::lookup(HTessline handle) const {
    const uint32_t index = handleIndex(handle);
    if (index == 0 || index >= CAPACITY) return nullptr;
    const uint32_t generation = generations_[index].load(std::memory_order_acquire);
    // A reused slot carries a newer number: if slot 5 went from sequence 7 to 9, a handle made of
    // 7 and 5 finds nothing.
    if (generation == 0 || generation != handleGeneration(handle)) return nullptr;
    return paths_[index].load(std::memory_order_acquire);
}

SubPath* PathAccessor::find(HTessline handle) {
    util::LockGuard guard(lock_);
    return lookup(handle);
}

void PathAccessor::unlinkActive(SubPath* path) {
    if (path->activePrevious_ != nullptr) {
        path->activePrevious_->activeNext_ = path->activeNext_;
    } else {
        activeFirst_ = path->activeNext_;
    }
    if (path->activeNext_ != nullptr) {
        path->activeNext_->activePrevious_ = path->activePrevious_;
    } else {
        activeLast_ = path->activePrevious_;
    }
    path->activeNext_ = nullptr;
    path->activePrevious_ = nullptr;
    --activeCount_;
}

SubPath* PathAccessor::removeLocked(HTessline handle) {
    SubPath* path = lookup(handle);
    if (path == nullptr) return nullptr;
    const uint32_t index = handleIndex(handle);
    generations_[index].store(0, std::memory_order_release);
    paths_[index].store(nullptr, std::memory_order_release);
    unlinkActive(path);
    // The finished vector is reserved for every slot, so this never allocates.
    finished_.push_back(path);
    // The freed slot is used next, which also ends the full state. The slot nextFree_ named before
    // stays empty, and a later search finds it again.
    nextFree_ = index;
    return path;
}

SubPath* PathAccessor::removeToFinished(HTessline handle, SubPathAccess* access, const char* operation) {
    util::LockGuard guard(lock_);
    SubPath* path = removeLocked(handle);
    if (path != nullptr && access != nullptr) {
        path->addAccess(SubPath::EXCLUSIVE_ACCESS);
        access->hold(path);
        path->setLastOperation(operation);
    }
    return path;
}

void PathAccessor::copyActive(std::vector<SubPath*>& paths) {
    util::LockGuard guard(lock_);
    for (SubPath* path = activeFirst_; path != nullptr; path = path->activeNext_) paths.push_back(path);
}

void PathAccessor::swapFinished(std::vector<SubPath*>& paths) {
    util::LockGuard guard(lock_);
    // The caller's vector becomes the finished vector, so entries left in it would count as
    // finished sub-paths.
    finished_.swap(paths);
    if (finished_.capacity() < CAPACITY) finished_.reserve(CAPACITY);
}

void PathAccessor::appendFinished(const std::vector<SubPath*>& paths) {
    util::LockGuard guard(lock_);
    finished_.insert(finished_.end(), paths.begin(), paths.end());
}

void PathAccessor::finishAll() {
    util::LockGuard guard(lock_);
    while (activeFirst_ != nullptr) {
        SubPath* path = activeFirst_;
        // A sub-path whose handle finds no slot is unlinked directly; otherwise it would stay at
        // the head and this loop would not end.
        if (removeLocked(path->getHandle()) == nullptr) {
            unlinkActive(path);
            finished_.push_back(path);
        }
    }
}

uint32_t PathAccessor::getActiveCount() {
    util::LockGuard guard(lock_);
    return activeCount_;
}

uint32_t PathAccessor::getFinishedCount() {
    util::LockGuard guard(lock_);
    return static_cast<uint32_t>(finished_.size());
}

}  // namespace correlation
