// The lock-file process mutex: opens (creating, mode 0666 so that every
// user's process can share it) the lock file and locks it through the
// primitives of a subclass, robust against another process removing and
// re-creating the file meanwhile. The last user removes the file. Failures
// throw util::AprException "LockFile=<path>" with errno as status. One thread
// at a time.
#pragma once

#include "util/processmutex/ProcessMutexBase.h"

namespace util {
namespace processmutex {

class FileProcessMutex : public ProcessMutexBase {
public:
    explicit FileProcessMutex(const std::string& path) : ProcessMutexBase(path), fd_(-1) {}
    // Closes the descriptor only; subclasses call close() in their destructor.
    ~FileProcessMutex() override;

    // Opens the lock file, creating it when it is missing; refuses a link or
    // anything but a regular file.
    void init();
    void lock() override;
    [[nodiscard]] bool tryLock() override;
    void unlock() override;
    void reset() override;
    // True when the open descriptor and the path name the same file (device
    // and inode); errno is preserved.
    bool isSameFile() const;

protected:
    // Releases the lock, removes the file when no other process holds or
    // waits for it, and closes it. Never throws.
    void close() noexcept;

    [[nodiscard]] virtual bool lockFile() = 0;
    [[nodiscard]] virtual bool tryLockFile() = 0;
    [[nodiscard]] virtual bool unlockFile() = 0;
    virtual bool isWouldBlock() const = 0;

    int fd_;

private:
    [[noreturn]] void fail(int error) const;
    template <class Acquire>
    [[nodiscard]] bool acquire(Acquire acquireFile);
};

}  // namespace processmutex
}  // namespace util
