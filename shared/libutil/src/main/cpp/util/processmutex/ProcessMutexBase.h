// A lock that serialises processes on the host through a lock file; the
// implementations decide how the file is locked. One object belongs to one
// thread at a time (util::ProcessThreadMutex orders the threads in front).
#pragma once

#include <string>

namespace util {
namespace processmutex {

class ProcessMutexBase {
public:
    explicit ProcessMutexBase(const std::string& path) : path_(path), locked_(false), initialized_(false) {}
    virtual ~ProcessMutexBase() = default;
    ProcessMutexBase(const ProcessMutexBase&) = delete;
    ProcessMutexBase& operator=(const ProcessMutexBase&) = delete;

    virtual void lock() = 0;
    // True when the lock is now held; false when another process holds it.
    [[nodiscard]] virtual bool tryLock() = 0;
    virtual void unlock() = 0;
    virtual void clearLocked() { locked_ = false; }
    virtual void reset() {
        initialized_ = false;
        clearLocked();
    }

    const std::string& getPath() const { return path_; }
    bool isLocked() const { return locked_; }

protected:
    std::string path_;
    bool locked_;
    bool initialized_;
};

}  // namespace processmutex
}  // namespace util
