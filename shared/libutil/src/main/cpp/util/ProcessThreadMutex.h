// One lock for the threads of this process and the processes of the host:
// a thread mutex in front of a process mutex on "<temp dir>/<name>.lock".
// Reentrant for its owner without counting (the first unlock releases it).
// Any thread; a second object of the same name in one process excludes this
// one like another process would.
#pragma once

#include <memory>
#include <string>

#include <boost/noncopyable.hpp>

#include "util/Lock.h"

namespace util {

class KESTROVA_CAPABILITY("mutex") ProcessThreadMutex : public Lock, private boost::noncopyable {
public:
    // Throws util::AprException when APR or the mutex cannot be set up.
    explicit ProcessThreadMutex(const std::string& name);
    // The same with the lock file "<directory>/<name>.lock" (the system
    // temporary directory when directory is empty).
    ProcessThreadMutex(const std::string& name, const std::string& directory);
    ~ProcessThreadMutex() override;

    void lock() override KESTROVA_ACQUIRE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;
    void lockRead() override KESTROVA_ACQUIRE_SHARED() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { lock(); }
    // Does nothing unless the calling thread holds the lock.
    void unlock() override KESTROVA_RELEASE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;
    void unlockRead() override KESTROVA_RELEASE_SHARED() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { unlock(); }
    // True when the calling thread now holds both locks.
    [[nodiscard]] bool tryLock() KESTROVA_NO_THREAD_SAFETY_ANALYSIS;
    bool isHeldByCurrentThread();

    const std::string& getLockFilePath() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace util
