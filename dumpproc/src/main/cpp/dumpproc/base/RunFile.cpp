/*
 * Creates and writes the run's files, charging their bytes to the run's budget before they reach
 * the disk. A file is opened relative to a directory descriptor, each write passes admit and take
 * first, and the destructor removes a newly made file unless keep was called. Bytes are booked
 * under device and inode, so that removing the file, here or with a whole tree, gives back what it
 * took. The helpers at the end send to descriptors that are no linked regular files, and split
 * paths.
 */
#include "dumpproc/base/RunFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "dumpproc/base/DumpTree.h"
#include "dumpproc/base/RunBudget.h"

namespace dumpproc {

namespace {

// O_NOFOLLOW refuses a symbolic link under the name, and O_NONBLOCK keeps the open from waiting on
// a FIFO that has no reader.
const int BASE_FLAGS = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

int flagsOf(RunFile::Creation creation) {
    switch (creation) {
        case RunFile::Creation::NEW:
            return BASE_FLAGS | O_CREAT | O_EXCL;
        case RunFile::Creation::APPEND:
            return BASE_FLAGS | O_CREAT | O_APPEND;
        case RunFile::Creation::REPLACE:
            // No O_TRUNC: open empties the file itself, once it is known to be a regular one.
            return BASE_FLAGS | O_CREAT;
    }
    return BASE_FLAGS;
}

bool writeWhole(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t count = ::write(fd, data, length);
        if (count < 0 && errno == EINTR) continue;
        // A short write sets no errno: the file system is full.
        if (count == 0) errno = ENOSPC;
        if (count <= 0) return false;
        data += count;
        length -= static_cast<size_t>(count);
    }
    return true;
}

}  // namespace

RunFile::RunFile(int directoryFd, std::string name, uint64_t limit, Charge charge)
    : directoryFd_(directoryFd), name_(std::move(name)), limit_(limit), charge_(charge) {}

// The directory is opened first because directoryFd_ only borrows its descriptor.
RunFile::RunFile(const std::string& path, Charge charge)
    : ownedDirectory_(dumpproc_openDirectoryOf(path)),
      directoryFd_(ownedDirectory_.get()),
      name_(dumpproc_nameOf(path)),
      charge_(charge) {}

RunFile::RunFile(util::FileDescriptor descriptor, Charge charge) : charge_(charge), fd_(std::move(descriptor)) {
    struct stat status;
    if (fd_.get() >= 0 && ::fstat(fd_.get(), &status) == 0) {
        device_ = static_cast<uint64_t>(status.st_dev);
        inode_ = static_cast<uint64_t>(status.st_ino);
    }
}

RunFile::~RunFile() {
    if (kept_) {
        (void)close();
    } else {
        discard();
    }
}

// Takes firstBytes from the budget before the file is made, so one the budget cannot hold never
// appears. They become prepaid bytes that later writes use up first.
bool RunFile::open(Creation creation, mode_t mode, uint64_t firstBytes) {
    if (fd_.get() >= 0 || name_.empty() || firstBytes > limit_) {
        errno = fd_.get() >= 0 || name_.empty() ? EINVAL : EDQUOT;
        return false;
    }
    if (firstBytes > 0 && !take(firstBytes)) {
        errno = EDQUOT;
        return false;
    }
    util::FileDescriptor fd(::openat(directoryFd_, name_.c_str(), flagsOf(creation), mode));
    struct stat status;
    int failure = fd.get() < 0 ? errno : 0;
    // A FIFO or device put in the file's place is never written into.
    if (failure == 0 && (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))) failure = EINVAL;
    if (failure == 0 && creation == Creation::REPLACE && ::ftruncate(fd.get(), 0) != 0) failure = errno;
    if (failure != 0) {
        // Nothing was written, so the advance goes back; OTHER never took one.
        if (charge_ != Charge::OTHER) dumpproc_returnBudget(firstBytes);
        errno = failure;
        return false;
    }
    prepaid_ = firstBytes;
    device_ = static_cast<uint64_t>(status.st_dev);
    inode_ = static_cast<uint64_t>(status.st_ino);
    if (charge_ == Charge::RUN) dumpproc_addRunFileBytes(device_, inode_, firstBytes);
    // Only this run's file is removed again: one it appends to stays.
    named_ = creation == Creation::NEW;
    fd_ = std::move(fd);
    return true;
}

// Prepaid bytes go first: with 100 prepaid, a write of 30 asks the budget for nothing, and a
// following write of 90 uses the remaining 70 and asks for 20.
bool RunFile::take(uint64_t length) {
    const uint64_t prepaid = length < prepaid_ ? length : prepaid_;
    prepaid_ -= prepaid;
    length -= prepaid;
    if (length == 0) return true;
    switch (charge_) {
        case Charge::RUN:
            return dumpproc_takeBudget(length);
        case Charge::RUN_LINES:
            return dumpproc_takeBudgetForLine(length);
        case Charge::OTHER:
            break;
    }
    return true;
}

bool RunFile::admit(uint64_t length) {
    if (fd_.get() < 0) {
        errno = EBADF;
        return false;
    }
    // What the budget's account of the file gains: the bytes not taken at the open.
    const uint64_t fresh = length - (length < prepaid_ ? length : prepaid_);
    // Both a write's count and a skip's offset must stay representable.
    if (length > limit_ - taken_ || length > static_cast<uint64_t>(std::numeric_limits<ssize_t>::max()) ||
        !take(length)) {
        errno = EDQUOT;
        return false;
    }
    taken_ += length;
    if (charge_ == Charge::RUN) dumpproc_addRunFileBytes(device_, inode_, fresh);
    return true;
}

// The charge comes first and stays when the write fails part way, as some bytes may be on disk.
int64_t RunFile::write(const void* data, uint64_t length) {
    if (!admit(length)) return -1;
    if (!writeWhole(fd_.get(), static_cast<const char*>(data), static_cast<size_t>(length))) return -1;
    if (length > 0) endsInHole_ = false;
    return static_cast<int64_t>(length);
}

int64_t RunFile::skip(uint64_t length) {
    // A hole holds no disk: it takes nothing.
    if (!admit(0)) return -1;
    if (length > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
        errno = EINVAL;
        return -1;
    }
    // Moving the offset does not lengthen the file, so close has to finish a trailing hole; a
    // later write that is not empty clears the mark.
    if (length > 0) endsInHole_ = true;
    return ::lseek(fd_.get(), static_cast<off_t>(length), SEEK_CUR);
}

bool RunFile::close() {
    if (fd_.get() < 0) return false;
    bool whole = true;
    if (endsInHole_) {
        // The last byte written makes the file its full length.
        const off_t end = ::lseek(fd_.get(), 0, SEEK_CUR);
        const char zero = 0;
        ssize_t count = -1;
        // After 100 written bytes and a skip of 4096 the offset is 4196, and a zero at 4195 gives
        // the file that length.
        if (end > 0) {
            do {
                count = ::pwrite(fd_.get(), &zero, 1, end - 1);
            } while (count < 0 && errno == EINTR);
        }
        whole = count == 1;
        endsInHole_ = false;
    }
    // The descriptor is released so that it is not closed twice, and the close stands first so
    // that it runs even when the file is not whole.
    return ::close(fd_.release()) == 0 && whole;
}

void RunFile::keep() { kept_ = true; }

// Also works after close, as the name is still known.
void RunFile::discard() {
    fd_ = util::FileDescriptor(-1);
    // Prepaid bytes not yet used were taken as well: opened with 100 and 30 written, taken_
    // becomes 100 again.
    taken_ += prepaid_;
    prepaid_ = 0;
    // A file the run did not make (appended to, taken over) stays as it is.
    if (named_ && (::unlinkat(directoryFd_, name_.c_str(), 0) == 0 || errno == ENOENT)) {
        // RUN bytes are booked under the inode; RUN_LINES bytes are not, so their own count is
        // returned.
        if (charge_ == Charge::RUN) dumpproc_returnRunFileBytes(device_, inode_);
        if (charge_ == Charge::RUN_LINES) dumpproc_returnBudget(taken_);
    }
    taken_ = 0;
    named_ = false;
}

namespace {

// A memory file has no link; a file on a file system goes through RunFile.
bool isSendTarget(int descriptor) {
    struct stat status;
    if (::fstat(descriptor, &status) != 0) return false;
    if (!S_ISREG(status.st_mode) || status.st_nlink == 0) return true;
    errno = EBADF;
    return false;
}

}  // namespace

bool dumpproc_sendAll(int descriptor, const char* data, size_t length) {
    return isSendTarget(descriptor) && writeWhole(descriptor, data, length);
}

// A single write: it may be short or interrupted, and the caller deals with the rest.
ssize_t dumpproc_sendSome(int descriptor, const void* data, size_t length) {
    return isSendTarget(descriptor) ? ::write(descriptor, data, length) : -1;
}

int dumpproc_openDirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "core" gives ".", "/core" gives "/" and "/a/core" gives "/a".
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A path ending in a slash gives an empty name, which open refuses with EINVAL.
std::string dumpproc_nameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An existing entry of that name is not replaced: the call then fails.
bool dumpproc_makeLinkBelow(int directoryFd, const std::string& name, const std::string& target) {
    return ::symlinkat(target.c_str(), directoryFd, name.c_str()) == 0;
}

bool dumpproc_removeRunTree(int directoryFd, const std::string& name) {
    std::vector<struct stat> removed;
    const bool whole = dumpproc_removeTreeAt(directoryFd, name, &removed);
    // Runs even when the removal was incomplete: what did go gives its bytes back, and entries the
    // run never booked give nothing.
    for (const struct stat& status : removed) {
        dumpproc_returnRunFileBytes(static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino));
    }
    return whole;
}

}  // namespace dumpproc
