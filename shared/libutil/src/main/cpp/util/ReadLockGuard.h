// Holds the read side of a util::Lock for a scope (the exclusive side takes a
// std::lock_guard). Used by one thread.
#pragma once

#include <boost/noncopyable.hpp>

#include "util/Lock.h"

namespace util {

class ReadLockGuard : private boost::noncopyable {
public:
    explicit ReadLockGuard(Lock& lock) : lock_(lock) { lock.lockRead(); }
    ~ReadLockGuard() { lock_.unlockRead(); }

private:
    Lock& lock_;
};

}  // namespace util
