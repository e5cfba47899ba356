// The engine's table of links that wait for a path: those made for outgoing
// calls until addLink takes them, received ones until a path starts from
// them. It owns the links it holds and deletes those left at its end or too
// old to be taken. Any thread; its spin lock is held for the table operation
// alone, never across a log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "correlation/Types.h"
#include "correlation/detail/SlotTable.h"
#include "util/LockGuard.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace correlation {

class Link;

class LinkTable {
public:
    explicit LinkTable(uint32_t growthCapacity) : links_(growthCapacity) {}
    ~LinkTable();
    LinkTable(const LinkTable&) = delete;
    LinkTable& operator=(const LinkTable&) = delete;

    // Stores the link, stamped with creationTime; its handle, or 0 when the
    // table is full (the link is then deleted).
    HLink insert(std::unique_ptr<Link> link, uint32_t creationTime) KESTROVA_EXCLUDES(lock_);
    // Calls use(link) under the lock when the handle names a link (use must
    // not log or take another lock); false when it names none.
    template <class F>
    bool withLink(HLink handle, F use) KESTROVA_EXCLUDES(lock_) {
        util::LockGuard guard(lock_);
        Link* link = links_.find(handle.value);
        if (link == nullptr) return false;
        use(*link);
        return true;
    }
    // Takes the link out (the caller owns it, and it counts as owned); null for a stale handle.
    std::unique_ptr<Link> take(HLink handle) KESTROVA_EXCLUDES(lock_);
    // Deletes the links no path took whose age at now exceeds ageLimitMillis
    // (coarse-clock milliseconds); their number.
    uint32_t purgeUnowned(uint32_t now, uint32_t ageLimitMillis) KESTROVA_EXCLUDES(lock_);
    size_t count() KESTROVA_EXCLUDES(lock_);

private:
    // Threads that make, take and print links at the same time.
    util::SpinLock lock_;
    SlotTable<Link> links_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace correlation
