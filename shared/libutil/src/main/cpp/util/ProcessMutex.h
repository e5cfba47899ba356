// A util::Lock that serialises processes on the host through a flock'ed lock
// file (created on first use, removed by its last user). Not reentrant across
// objects; one thread at a time (util::ProcessThreadMutex adds the threads).
#pragma once

#include <memory>
#include <string>

#include <boost/noncopyable.hpp>

#include "util/Lock.h"

namespace util {

namespace processmutex {
class ProcessMutexBase;
}

class KESTROVA_CAPABILITY("mutex") ProcessMutex : public Lock, private boost::noncopyable {
public:
    explicit ProcessMutex(const std::string& path);
    ~ProcessMutex() override;

    // Failures throw util::AprException "LockFile=<path>".
    void lock() override KESTROVA_ACQUIRE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;
    void unlock() override KESTROVA_RELEASE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;
    // False when another process holds the lock.
    [[nodiscard]] bool tryLock() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;

private:
    std::unique_ptr<processmutex::ProcessMutexBase> implementation_;
};

}  // namespace util
