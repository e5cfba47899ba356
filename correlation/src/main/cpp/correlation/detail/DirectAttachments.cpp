/*
 * Keeps a locked map from attachment address to sub-path and hold count. Adding creates or raises
 * an entry, releasing a hold lowers it, and the entry goes with its last hold or when the
 * attachment is removed. Forgotten entries are parked as map nodes and reused by later additions.
 * The atomic count mirrors the map's size, so look-ups and removal can return without the lock
 * while nothing is registered.
 */
#include "correlation/detail/DirectAttachments.h"

#include <cstddef>
#include <new>
#include <utility>

#include "correlation/detail/Attachment.h"
#include "util/LockGuard.h"
#include "util/SpinLock.h"

namespace correlation {

bool DirectAttachments::add(Attachment* attachment, SubPath* path) {
    if (attachment == nullptr) return false;
    util::LockGuard guard(lock_);
    const uintptr_t address = reinterpret_cast<uintptr_t>(attachment);
    try {
        auto found = addresses_.find(address);
        if (found == addresses_.end() && !spare_.empty()) {
            // An extracted map node may have its key changed, so the entry moves to the new
            // address without being allocated again. The insertion can still throw if the table
            // has to grow.
            Addresses::node_type entry = std::move(spare_.back());
            spare_.pop_back();
            entry.key() = address;
            entry.mapped() = Holds{path, 0};
            found = addresses_.insert(std::move(entry)).position;
        } else if (found == addresses_.end()) {
            found = addresses_.emplace(address, Holds{path, 0}).first;
        }
        // An address has one path for all its holds; the latest addition sets it.
        found->second.path = path;
        ++found->second.count;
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
    // Copied first, because forgetting moves or frees the entry.
    const Holds holds = found->second;
    forget(found);
    return holds;
}

SubPath* DirectAttachments::releaseHold(const Attachment* attachment) {
    util::LockGuard guard(lock_);
    auto found = addresses_.find(reinterpret_cast<uintptr_t>(attachment));
    if (found == addresses_.end() || found->second.count == 0) return nullptr;
    SubPath* path = found->second.path;
    // After two additions the first release lowers the count to 1 and keeps the address, the
    // second forgets it, and a third gets null.
    if (--found->second.count == 0) forget(found);
    return path;
}

void DirectAttachments::forget(Addresses::iterator found) {
    // A few entries are enough for the requests in flight; their list is
    // sized once, so keeping one never allocates.
    constexpr std::size_t SPARE = 16;
    if (spare_.capacity() == 0) {
        try {
            spare_.reserve(SPARE);
        } catch (const std::bad_alloc&) {
            // Without room the entry is freed.
        }
    }
    if (spare_.size() < spare_.capacity()) {
        spare_.push_back(addresses_.extract(found));
    } else {
        addresses_.erase(found);
    }
    count_.store(addresses_.size(), std::memory_order_relaxed);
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
            // Trying the lock while the registry is still held keeps the address from being
            // forgotten between the check and the lock. After a failed try the look-up starts
            // over, as the attachment may have left the registry meanwhile.
            if (attachment->tryLock()) return attachment;
        }
        util::detail::spinBackOffStep(attempt);
    }
}

}  // namespace correlation
