// The space that dumps in progress will still take, reserved so that several
// dumps at once, each passing the free-space check alone, do not fill the disk
// together. The records live in one root-only file beside the storage file;
// a record counts while its dump process holds a lock on it, so that a dump
// that ended (or died) frees its space without any cleanup. One run holds one
// reservation until it exits; main thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "util/FileDescriptor.h"

namespace dumpproc {

class DiskReservation {
public:
    // The file "vemordumpproc.reserved" in the directory; nothing is opened yet.
    explicit DiskReservation(const std::string& directory);
    DiskReservation(const DiskReservation&) = delete;
    DiskReservation& operator=(const DiskReservation&) = delete;

    // Under the file's guard lock: the bytes reserved by other dumps on the
    // file system device (in all, and by the user's), and, when
    // allow(reserved, reservedByUser) says yes, a reservation of needed bytes
    // for the user held from then on. False when the file cannot be used
    // (missing directory, another owner, the guard held too long): nothing is
    // then reserved or counted.
    template <class Allow>
    [[nodiscard]] bool reserve(dev_t device, uid_t user, uint64_t needed, Allow allow, uint64_t& reserved) {
        if (!lockGuard()) return false;
        uint64_t reservedByUser = 0;
        reserved = reservedOnDevice(device, user, reservedByUser);
        if (allow(reserved, reservedByUser)) claim(device, user, needed);
        unlockGuard();
        return true;
    }

    // Lowers this run's reservation to bytes (never raises it).
    void lower(uint64_t bytes);

private:
    bool lockGuard();
    bool waitForGuard();
    void unlockGuard();
    uint64_t reservedOnDevice(dev_t device, uid_t user, uint64_t& reservedByUser);
    void claim(dev_t device, uid_t user, uint64_t needed);
    // Whether another open file holds a lock on the slot.
    bool slotHeld(uint64_t slot);

    std::string path_;
    util::FileDescriptor fd_{-1};
    // The slot of this run's record; -1 before it claimed one.
    int64_t claimed_ = -1;
};

}  // namespace dumpproc
