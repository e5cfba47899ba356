/*
 * Keeps the addresses in a set under the lock and mirrors the set's size in an atomic, which
 * remove and find read first to return early when nothing is registered.
 */
#include "correlation/DirectAttachments.h"

#include <new>

#include "util/LockGuard.h"

namespace correlation {

bool DirectAttachments::add(Attachment* attachment) {
    if (attachment == nullptr) return false;
    util::LockGuard guard(lock_);
    try {
        // The set holds an address once, so after adding it twice a single remove still
        // unregisters it.
        addresses_.insert(reinterpret_cast<uintptr_t>(attachment));
    } catch (const std::bad_alloc&) {
        return false;
    }
    count_.store(addresses_.size(), std::memory_order_relaxed);
    return true;
}

void DirectAttachments::remove(const Attachment* attachment) {
    if (count_.load(std::memory_order_relaxed) == 0) return;
    util::LockGuard guard(lock_);
    addresses_.erase(reinterpret_cast<uintptr_t>(attachment));
    count_.store(addresses_.size(), std::memory_order_relaxed);
}

Attachment* DirectAttachments::find(uintptr_t address) {
    if (count_.load(std::memory_order_relaxed) == 0) return nullptr;
    util::LockGuard guard(lock_);
    return addresses_.count(address) != 0 ? reinterpret_cast<Attachment*>(address) : nullptr;
}

}  // namespace correlation
