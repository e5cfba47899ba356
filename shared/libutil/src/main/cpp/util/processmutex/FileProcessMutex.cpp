/*
 * Acquiring opens the lock file on first use, locks it through the subclass, then checks that the
 * path still names the locked file and starts over if not. The check is needed because close()
 * unlinks the file, which can leave a waiting process with a lock on a file that the path no
 * longer reaches. Errors travel in errno from the subclass call to fail(), so the steps between
 * must preserve it.
 */
#include "util/processmutex/FileProcessMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/AprException.h"
#include "util/ThrowWithLocation.h"

namespace util {
namespace processmutex {

namespace {

// O_NONBLOCK keeps open from hanging on a FIFO; O_CLOEXEC keeps an executed program from
// inheriting the descriptor, which would keep an flock alive.
constexpr int OPEN_FLAGS = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

}  // namespace

FileProcessMutex::~FileProcessMutex() {
    if (fd_ >= 0) ::close(fd_);
}

void FileProcessMutex::fail(int error) const {
    KESTROVA_THROW(AprException, static_cast<apr_status_t>(error), "LockFile=" + path_);
}

void FileProcessMutex::init() {
    if (path_.empty()) return;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    clearLocked();
    // O_EXCL tells the creator from later users: fchmod normally needs ownership, so only the
    // creator sets the mode.
    int fd = ::open(path_.c_str(), OPEN_FLAGS | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        // Every user's processes share the lock: the umask must not narrow it.
        if (::fchmod(fd, 0666) != 0) {
            const int error = errno;
            ::close(fd);
            fail(error);
        }
    } else {
        fd = ::open(path_.c_str(), OPEN_FLAGS);
    }
    if (fd >= 0) {
        struct stat status;
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(fd);
            fd = -1;
            errno = EINVAL;
        }
    }
    fd_ = fd;
    initialized_ = fd_ >= 0;
    if (!initialized_) fail(errno);
}

bool FileProcessMutex::isSameFile() const {
    const int saved = errno;
    struct stat open;
    struct stat named;
    const bool same = ::fstat(fd_, &open) == 0 && ::stat(path_.c_str(), &named) == 0 && open.st_ino == named.st_ino &&
                      open.st_dev == named.st_dev;
    errno = saved;
    return same;
}

template <class Acquire>
bool FileProcessMutex::acquire(Acquire acquireFile) {
    if (!initialized_) init();
    if (!initialized_) fail(errno);
    bool ok;
    for (;;) {
        ok = acquireFile();
        if (isSameFile()) break;
        // The file was removed or replaced while this process waited: start
        // over on the file the path names now.
        if (ok) (void)unlockFile();
        init();
        if (!initialized_) fail(errno);
    }
    clearLocked();
    locked_ = ok;
    return ok;
}

void FileProcessMutex::lock() {
    if (locked_) return;
    if (!acquire([this] { return lockFile(); })) fail(errno);
}

bool FileProcessMutex::tryLock() {
    if (locked_) return true;
    if (acquire([this] { return tryLockFile(); })) return true;
    if (isWouldBlock()) return false;
    fail(errno);
}

void FileProcessMutex::unlock() {
    if (!locked_) return;
    if (!initialized_) fail(1);
    const bool ok = unlockFile();
    clearLocked();
    // A failed release leaves the lock marked as held, so unlock can be tried again.
    locked_ = !ok;
    if (!ok) fail(errno);
}

void FileProcessMutex::reset() {
    ProcessMutexBase::reset();
    fd_ = -1;
}

void FileProcessMutex::close() noexcept {
    if (!initialized_) return;
    try {
        unlock();
    } catch (...) {
        // closing the descriptor below releases the lock anyway
    }
    // Success means no other process holds the lock. Unlinking while holding it makes a waiter's
    // isSameFile fail and sends it to a new file.
    if (tryLockFile()) {
        if (isSameFile()) ::unlink(path_.c_str());
        (void)unlockFile();
    }
    ::close(fd_);
    // Sets fd_ to -1, so the base destructor does not close the same number twice.
    reset();
}

}  // namespace processmutex
}  // namespace util
