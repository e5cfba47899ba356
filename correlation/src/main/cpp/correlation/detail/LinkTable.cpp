/*
 * Guards a slot table of links with a spin lock and moves ownership in and out of it through
 * unique pointers. A link is stamped before it becomes visible to other threads.
 */
#include "correlation/detail/LinkTable.h"

#include "correlation/Link.h"

namespace correlation {

LinkTable::~LinkTable() {
    util::LockGuard guard(lock_);
    links_.forEach([](Link* link) { delete link; });
}

HLink LinkTable::insert(std::unique_ptr<Link> link, uint32_t creationTime) {
    link->setCreationTime(creationTime);
    HLink handle;
    {
        util::LockGuard guard(lock_);
        handle = links_.insert(link.get());
    }
    // Ownership passes only on success; a refused link is deleted on return, outside the lock.
    if (handle != 0) static_cast<void>(link.release());
    return handle;
}

std::unique_ptr<Link> LinkTable::take(HLink handle) {
    std::unique_ptr<Link> link;
    {
        util::LockGuard guard(lock_);
        link.reset(links_.remove(handle.value));
    }
    if (link) link->setOwned(true);
    return link;
}

uint32_t LinkTable::purgeUnowned(uint32_t now, uint32_t ageLimitMillis) {
    util::LockGuard guard(lock_);
    // Unsigned: the age stays right when the clock wraps.
    return links_.removeIf([&](Link* link) {
        // A link exactly at the limit stays. Created at 0xFFFFFFF0 and checked at 0x10, it is 32
        // milliseconds old.
        if (link->isOwned() || now - link->getCreationTime() <= ageLimitMillis) return false;
        delete link;
        return true;
    });
}

size_t LinkTable::count() {
    util::LockGuard guard(lock_);
    return links_.countLive();
}

}  // namespace correlation
