// Callbacks keyed by an owner's address, kept sorted by that address with at
// most one entry a key (a second insert under a present key keeps the first).
// Insert and remove take the write side of the lock, notification the read
// side while it calls every callback in key order, so callbacks must not
// change the same registry. Owned by the agent's private state; any thread.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/function.hpp>

#include "util/AtomicReadWriteLock.h"
#include "util/LockGuard.h"
#include "util/ReadLockGuard.h"

namespace agent {
namespace impl {

template <class Signature>
class ListenerRegistry {
public:
    typedef boost::function<Signature> Callback;

    // False when the key is present already (the present entry stays).
    [[nodiscard]] bool insert(const void* key, const Callback& callback) {
        util::LockGuard guard(lock_);
        auto position = find(key);
        if (position != entries_.end() && position->first == key) return false;
        entries_.insert(position, std::make_pair(key, callback));
        return true;
    }

    bool remove(const void* key) {
        util::LockGuard guard(lock_);
        auto position = find(key);
        if (position == entries_.end() || position->first != key) return false;
        entries_.erase(position);
        return true;
    }

    // Calls every callback; an empty one raises boost::bad_function_call.
    template <class... Arguments>
    void notify(Arguments&&... arguments) {
        util::ReadLockGuard guard(lock_);
        for (const auto& entry : entries_) entry.second(arguments...);
    }

    std::size_t size() {
        util::ReadLockGuard guard(lock_);
        return entries_.size();
    }

private:
    typedef std::vector<std::pair<const void*, Callback>> Entries;

    typename Entries::iterator find(const void* key) KESTROVA_REQUIRES(lock_) {
        return std::lower_bound(entries_.begin(), entries_.end(), key,
                                [](const typename Entries::value_type& entry, const void* wanted) {
                                    return std::less<const void*>()(entry.first, wanted);
                                });
    }

    util::AtomicReadWriteLock lock_;
    Entries entries_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace impl
}  // namespace agent
