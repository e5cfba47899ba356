#include "correlation/detail/DirectAttachments.h"

#include <new>

#include "correlation/detail/Attachment.h"
#include "util/LockGuard.h"
#include "util/SpinLock.h"

namespace correlation {

bool DirectAttachments::add(Attachment* attachment, SubPath* path) {
    if (attachment == nullptr) return false;
    util::LockGuard guard(lock_);
    try {
        Holds& holds = addresses_.emplace(reinterpret_cast<uintptr_t>(attachment), Holds{path, 0}).first->second;
        holds.path = path;
        ++holds.count;
    } catch (const std::bad_alloc&) {
        return false;
    }
    count_.store(addresses_.size(), std::memory_order_relaxed);
    return true;
}

DirectAttachments::Holds DirectAttachments::remove(const Attachment* attachment) {
    if (count_.load(std::memory_order_relaxed) == 0) return Holds{nullptr, 0};
    util::LockGuard guard(lock_);
    auto found = addresses_.find(reinterpret_cast<uintptr_t>(attachment));
    if (found == addresses_.end()) return Holds{nullptr, 0};
    const Holds holds = found->second;
    addresses_.erase(found);
    count_.store(addresses_.size(), std::memory_order_relaxed);
    return holds;
}

SubPath* DirectAttachments::releaseHold(const Attachment* attachment) {
    util::LockGuard guard(lock_);
    auto found = addresses_.find(reinterpret_cast<uintptr_t>(attachment));
    if (found == addresses_.end() || found->second.count == 0) return nullptr;
    SubPath* path = found->second.path;
    if (--found->second.count == 0) {
        addresses_.erase(found);
        count_.store(addresses_.size(), std::memory_order_relaxed);
    }
    return path;
}

Attachment* DirectAttachments::find(uintptr_t address) {
    if (count_.load(std::memory_order_relaxed) == 0) return nullptr;
    util::LockGuard guard(lock_);
    return addresses_.count(address) != 0 ? reinterpret_cast<Attachment*>(address) : nullptr;
}

Attachment* DirectAttachments::findLocked(uintptr_t address) {
    unsigned attempt = 0;
    for (;;) {
        if (count_.load(std::memory_order_relaxed) == 0) return nullptr;
        {
            util::LockGuard guard(lock_);
            if (addresses_.count(address) == 0) return nullptr;
            Attachment* attachment = reinterpret_cast<Attachment*>(address);
            if (attachment->tryLock()) return attachment;
        }
        util::detail::spinBackOffStep(attempt);
    }
}

}  // namespace correlation
