#include "dumpproc/capture/DiskReservation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dumpproc/base/DumpProcLog.h"

namespace dumpproc {

namespace {

struct Record {
    uint64_t device;
    uint64_t bytes;
    uint64_t user;
};

// Bytes [0, 24) are the guard; slot n is the record at 24 * (n + 1). The
// instance limit keeps the number of dumps at once small.
const uint64_t SLOT_LIMIT = 1024;
const int GUARD_WAIT_MS = 2000;
const int GUARD_RETRY_MS = 5;

off_t slotOffset(uint64_t slot) { return static_cast<off_t>((slot + 1) * sizeof(Record)); }

struct flock range(short type, off_t start) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = static_cast<off_t>(sizeof(Record));
    return lock;
}

// The one write of the ledger: a whole record in its place.
bool writeRecord(int file, const Record& record, off_t offset) {
    return ::pwrite(file, &record, sizeof record, offset) == static_cast<ssize_t>(sizeof record);
}

}  // namespace

DiskReservation::DiskReservation(const std::string& directory) : path_(directory + "/vemordumpproc.reserved") {}

bool DiskReservation::lockGuard() {
    fd_ = util::FileDescriptor(
        ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    struct stat status;
    // Only a file of our own: records someone else can write would decide for us.
    if (fd_.get() < 0 || ::fstat(fd_.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & 022) != 0) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Cannot use %s, the space of dumps in progress is not reserved",
                     path_.c_str());
        fd_ = util::FileDescriptor(-1);
        return false;
    }
    if (waitForGuard()) return true;
    fd_ = util::FileDescriptor(-1);
    return false;
}

bool DiskReservation::waitForGuard() {
    // Holders keep the guard for a few system calls; a stopped one is not
    // waited for long.
    for (int waited = 0; waited < GUARD_WAIT_MS; waited += GUARD_RETRY_MS) {
        struct flock guard = range(F_WRLCK, 0);
        if (::fcntl(fd_.get(), F_OFD_SETLK, &guard) == 0) return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) break;
        struct timespec pause = {0, GUARD_RETRY_MS * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
    DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Cannot lock %s, the space of dumps in progress is not reserved",
                 path_.c_str());
    return false;
}

void DiskReservation::unlockGuard() {
    struct flock guard = range(F_UNLCK, 0);
    (void)::fcntl(fd_.get(), F_OFD_SETLK, &guard);  // closing the file would free it too
}

bool DiskReservation::slotHeld(uint64_t slot) {
    struct flock probe = range(F_WRLCK, slotOffset(slot));
    return ::fcntl(fd_.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

uint64_t DiskReservation::reservedOnDevice(dev_t device, uid_t user, uint64_t& reservedByUser) {
    uint64_t total = 0;
    reservedByUser = 0;
    for (uint64_t slot = 0; slot < SLOT_LIMIT; ++slot) {
        Record record;
        if (::pread(fd_.get(), &record, sizeof record, slotOffset(slot)) != static_cast<ssize_t>(sizeof record)) break;
        if (record.device != static_cast<uint64_t>(device) || !slotHeld(slot)) continue;
        total = record.bytes > UINT64_MAX - total ? UINT64_MAX : total + record.bytes;
        if (record.user == user) {
            reservedByUser = record.bytes > UINT64_MAX - reservedByUser ? UINT64_MAX : reservedByUser + record.bytes;
        }
    }
    return total;
}

void DiskReservation::claim(dev_t device, uid_t user, uint64_t needed) {
    for (uint64_t slot = 0; slot < SLOT_LIMIT; ++slot) {
        if (slotHeld(slot)) continue;
        // Held by this open file until the run ends: the lock is the record's life.
        struct flock lock = range(F_WRLCK, slotOffset(slot));
        if (::fcntl(fd_.get(), F_OFD_SETLK, &lock) != 0) continue;
        const Record record = {static_cast<uint64_t>(device), needed, user};
        if (!writeRecord(fd_.get(), record, slotOffset(slot))) {
            struct flock unlock = range(F_UNLCK, slotOffset(slot));
            (void)::fcntl(fd_.get(), F_OFD_SETLK, &unlock);
            return;
        }
        claimed_ = static_cast<int64_t>(slot);
        return;
    }
}

void DiskReservation::lower(uint64_t bytes) {
    // The guard of the open file that holds the record: reopening would let it go.
    if (fd_.get() < 0 || claimed_ < 0 || !waitForGuard()) return;
    const off_t offset = slotOffset(static_cast<uint64_t>(claimed_));
    Record record;
    if (::pread(fd_.get(), &record, sizeof record, offset) == static_cast<ssize_t>(sizeof record) &&
        bytes < record.bytes) {
        record.bytes = bytes;
        (void)writeRecord(fd_.get(), record, offset);  // a record left higher only reserves more
    }
    unlockGuard();
}

}  // namespace dumpproc
