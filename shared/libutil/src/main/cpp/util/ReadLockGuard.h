// Holds the read side of a util::Lock for a scope (the exclusive side takes a
// std::lock_guard). Used by one thread.
#pragma once

#include <boost/noncopyable.hpp>

#include "util/Lock.h"

namespace util {

class KESTROVA_SCOPED_CAPABILITY ReadLockGuard : private boost::noncopyable {
public:
    explicit ReadLockGuard(Lock& lock) KESTROVA_ACQUIRE_SHARED(lock) : lock_(lock) { lock.lockRead(); }
    ~ReadLockGuard() KESTROVA_RELEASE() { lock_.unlockRead(); }

private:
    Lock& lock_;
};

}  // namespace util
