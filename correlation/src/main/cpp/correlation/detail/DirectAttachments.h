// The attachment addresses the engine has handed out directly (for callers
// that pass the address back with the DIRECT handle), each with the sub-path
// whose shared access it holds and how many holds are out. An address is
// accepted back only while it is registered here, so no caller can make the
// engine use an arbitrary address; an attachment leaves the registry when it
// is released. Owned by the engine; any thread (spin lock).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <boost/noncopyable.hpp>

#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace correlation {

class Attachment;
class SubPath;

class DirectAttachments : private boost::noncopyable {
public:
    // The holds of one address: the sub-path each holds a shared access on.
    struct Holds {
        SubPath* path;
        uint32_t count;
    };

    DirectAttachments() : count_(0) {}

    // Registers one more hold of the address on path; false without memory
    // (then the caller must not hand the address out).
    [[nodiscard]] bool add(Attachment* attachment, SubPath* path);
    // Forgets the attachment; returns the holds still out, whose shared
    // accesses the caller takes back from their sub-path.
    Holds remove(const Attachment* attachment);
    // Takes one hold back: its sub-path, or null when the attachment holds
    // none. The address is forgotten with its last hold.
    SubPath* releaseHold(const Attachment* attachment);
    // The registered attachment at the address, or null: the address itself is
    // never dereferenced unless it is registered.
    Attachment* find(uintptr_t address);
    // As find, but the attachment comes back locked (the caller unlocks it).
    // Never waits for the attachment's lock while holding the registry's, so
    // a releaser that holds the attachment and wants the registry goes first.
    Attachment* findLocked(uintptr_t address);
    size_t size() const { return count_.load(std::memory_order_relaxed); }

private:
    typedef std::unordered_map<uintptr_t, Holds> Addresses;

    // Forgets the registered address, keeping its entry's memory for the next add.
    void forget(Addresses::iterator found) KESTROVA_REQUIRES(lock_);

    util::SpinLock lock_;
    Addresses addresses_ KESTROVA_GUARDED_BY(lock_);
    // Entries of forgotten addresses: an attachment is registered and
    // forgotten once a request, and its entry would be made every time.
    std::vector<Addresses::node_type> spare_ KESTROVA_GUARDED_BY(lock_);
    // Lets the release of attachments skip the lock while nothing is registered.
    std::atomic<size_t> count_;
};

}  // namespace correlation
