#include "dumpproc/settings/InstanceSlots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dumpproc/base/DumpProcLog.h"

namespace dumpproc {

namespace {

// The slot directory, opened without following a link and only when this
// program owns it and nobody else may enter it; -1 (errno set) otherwise.
int openSlotDirectory(const std::string& storageDirectory) {
    const util::FileDescriptor parent(::open(storageDirectory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) return -1;
    if (::mkdirat(parent.get(), INSTANCE_SLOTS_NAME, 0700) != 0 && errno != EEXIST) return -1;
    util::FileDescriptor slots(
        ::openat(parent.get(), INSTANCE_SLOTS_NAME, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (slots.get() < 0 || ::fstat(slots.get(), &status) != 0) return -1;
    if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        errno = EPERM;
        return -1;
    }
    return slots.release();
}

// The slot file, made once; -1 (errno set) when it is no private regular file
// of this program's.
int openSlotFile(int directory) {
    util::FileDescriptor file(::openat(directory, INSTANCE_SLOTS_FILE,
                                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    struct stat status;
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0) return -1;
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        errno = EPERM;
        return -1;
    }
    return file.release();
}

bool lockByte(int file, short type, off_t offset) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = offset;
    lock.l_len = 1;
    int result;
    do {
        result = ::fcntl(file, F_OFD_SETLK, &lock);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// The offset of the first free slot among limit for which usable says yes
// (locked now), or -1 when none is.
template <class Offset, class Usable>
off_t takeFree(int file, uint64_t limit, Offset offsetOf, Usable usable) {
    if (limit > SLOTS_PER_OWNER) limit = SLOTS_PER_OWNER;
    for (uint64_t slot = 0; slot < limit; ++slot) {
        const off_t offset = offsetOf(slot);
        if (!lockByte(file, F_WRLCK, offset)) continue;
        if (usable(slot)) return offset;
        (void)lockByte(file, F_UNLCK, offset);  // closing the file would free it too
    }
    return -1;
}

template <class Offset>
off_t takeFree(int file, uint64_t limit, Offset offsetOf) {
    return takeFree(file, limit, offsetOf, [](uint64_t) { return true; });
}

// The slot file below storageDirectory; -1 (errno set) when it cannot be used.
util::FileDescriptor openSlotFileBelow(const std::string& storageDirectory) {
    const util::FileDescriptor directory(openSlotDirectory(storageDirectory));
    return util::FileDescriptor(directory.get() >= 0 ? openSlotFile(directory.get()) : -1);
}

// The slot file; -1 with the outcome UNUSABLE and its warning when it cannot
// be used.
util::FileDescriptor openUsableSlotFile(const std::string& storageDirectory, InstanceSlots& slots) {
    util::FileDescriptor file(openSlotFileBelow(storageDirectory));
    if (file.get() < 0) {
        const int error = errno;
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Cannot use %s/%s/%s, no instance slot taken: %s",
                     storageDirectory.c_str(), INSTANCE_SLOTS_NAME, INSTANCE_SLOTS_FILE, std::strerror(error));
        slots.outcome = SlotOutcome::UNUSABLE;
    }
    return file;
}

// One of the key's slots among keyLimit and then, but for root's key, one
// of the machine's among machineLimit (the last min(keyLimit, machineLimit /
// 2) of them only for a key's first run where reserving); nothing stays
// locked when either is full.
template <class KeyOffset, class MachineOffset>
SlotOutcome takeKeyAndMachine(int file, uint64_t forwardKey, uint64_t keyLimit, uint64_t machineLimit,
                              KeyOffset keyOffset, MachineOffset machineOffset, bool reserving) {
    off_t taken = -1;
    // The number of runs of the key before this one.
    uint64_t earlier = 0;
    if (keyLimit != 0) {
        auto offsetOf = [&](uint64_t slot) { return keyOffset(forwardKey, slot); };
        taken = takeFree(file, keyLimit, offsetOf);
        if (taken < 0) return SlotOutcome::PERSON_FULL;
        earlier = static_cast<uint64_t>(taken - keyOffset(forwardKey, 0));
    }
    if (machineLimit == 0 || forwardKey == 0) return SlotOutcome::TAKEN;
    const uint64_t kept = reserving ? std::min(keyLimit, machineLimit / 2) : 0;
    const uint64_t open = earlier == 0 ? machineLimit : machineLimit - kept;
    if (takeFree(file, open, machineOffset) >= 0) return SlotOutcome::TAKEN;
    if (taken >= 0) (void)lockByte(file, F_UNLCK, taken);
    return SlotOutcome::MACHINE_FULL;
}

}  // namespace

off_t dumpproc_machineSlotOffset(uint64_t slot) { return static_cast<off_t>(slot); }

off_t dumpproc_personSlotOffset(uid_t person, uint64_t slot) {
    return static_cast<off_t>((static_cast<uint64_t>(person) + 1) * SLOTS_PER_OWNER + slot);
}

off_t dumpproc_forwardSlotOffset(uint64_t slot) {
    return static_cast<off_t>(((1ULL << 32) + 1) * SLOTS_PER_OWNER + slot);
}

InstanceSlots dumpproc_takeInstanceSlots(const std::string& storageDirectory, uid_t person, uint64_t personLimit,
                                         uint64_t machineLimit) {
    InstanceSlots slots;
    if (personLimit == 0 && machineLimit == 0) return slots;
    util::FileDescriptor file(openUsableSlotFile(storageDirectory, slots));
    if (file.get() < 0) return slots;
    if (personLimit != 0) {
        auto offsetOf = [person](uint64_t slot) { return dumpproc_personSlotOffset(person, slot); };
        if (takeFree(file.get(), personLimit, offsetOf) < 0) {
            slots.outcome = SlotOutcome::PERSON_FULL;
            return slots;
        }
    }
    if (machineLimit != 0 && person != 0 && takeFree(file.get(), machineLimit, dumpproc_machineSlotOffset) < 0) {
        // A run the machine has no room for holds none of the person's
        // either: closing the file frees it.
        slots.outcome = SlotOutcome::MACHINE_FULL;
        return slots;
    }
    slots.held = std::move(file);
    return slots;
}

InstanceSlots dumpproc_takeForwardSlot(const std::string& storageDirectory, uint64_t forwardKey, uint64_t keyLimit,
                                       uint64_t machineLimit) {
    InstanceSlots slots;
    if (keyLimit == 0 && machineLimit == 0) return slots;
    util::FileDescriptor file(openUsableSlotFile(storageDirectory, slots));
    if (file.get() < 0) return slots;
    slots.outcome = takeKeyAndMachine(file.get(), forwardKey, keyLimit, machineLimit, dumpproc_keyForwardSlotOffset,
                                      dumpproc_forwardSlotOffset, true);
    // Beyond the share the lane decides, and says which of its limits refused.
    if (slots.outcome != SlotOutcome::TAKEN) {
        slots.outcome = takeKeyAndMachine(file.get(), forwardKey, FORWARD_LANE_PER_KEY, FORWARD_LANE_SLOTS,
                                          dumpproc_keyForwardLaneSlotOffset, dumpproc_forwardLaneSlotOffset, false);
    }
    if (slots.outcome == SlotOutcome::TAKEN) slots.held = std::move(file);
    return slots;
}

off_t dumpproc_childIdSlotOffset(uint64_t slot) {
    return static_cast<off_t>(((1ULL << 32) + 2) * SLOTS_PER_OWNER + slot);
}

off_t dumpproc_keyForwardSlotOffset(uint64_t forwardKey, uint64_t slot) {
    return static_cast<off_t>(((1ULL << 32) + 3 + forwardKey) * SLOTS_PER_OWNER + slot);
}

off_t dumpproc_forwardLaneSlotOffset(uint64_t slot) {
    return static_cast<off_t>(((1ULL << 32) + 3 + FORWARD_KEY_LIMIT) * SLOTS_PER_OWNER + slot);
}

off_t dumpproc_keyForwardLaneSlotOffset(uint64_t forwardKey, uint64_t slot) {
    return static_cast<off_t>(((1ULL << 32) + 4 + FORWARD_KEY_LIMIT + forwardKey) * SLOTS_PER_OWNER + slot);
}

util::FileDescriptor dumpproc_takeChildIdSlot(const std::string& storageDirectory, uint64_t limit,
                                              const std::function<bool(uint64_t slot)>& usable, uint64_t& slot) {
    util::FileDescriptor file(openSlotFileBelow(storageDirectory));
    if (file.get() < 0) return file;
    const off_t offset = takeFree(file.get(), limit, dumpproc_childIdSlotOffset, usable);
    if (offset < 0) return util::FileDescriptor(-1);
    slot = static_cast<uint64_t>(offset - dumpproc_childIdSlotOffset(0));
    return file;
}

}  // namespace dumpproc
