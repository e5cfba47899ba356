// The attachment addresses the engine has handed out directly (for callers
// that pass the address back with the DIRECT handle). An address is accepted
// back only while it is registered here, so no caller can make the engine use
// an arbitrary address; an attachment leaves the registry when it is released.
// Owned by the engine; any thread (spin lock).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include <boost/noncopyable.hpp>

#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace correlation {

class Attachment;

class DirectAttachments : private boost::noncopyable {
public:
    DirectAttachments() : count_(0) {}

    // Registers an address handed out; false without memory (then the caller
    // must not hand it out).
    [[nodiscard]] bool add(Attachment* attachment);
    void remove(const Attachment* attachment);
    // The registered attachment at the address, or null: the address itself is
    // never dereferenced unless it is registered.
    Attachment* find(uintptr_t address);
    size_t size() const { return count_.load(std::memory_order_relaxed); }

private:
    util::SpinLock lock_;
    std::unordered_set<uintptr_t> addresses_ KESTROVA_GUARDED_BY(lock_);
    // Lets the release of attachments skip the lock while nothing is registered.
    std::atomic<size_t> count_;
};

}  // namespace correlation
