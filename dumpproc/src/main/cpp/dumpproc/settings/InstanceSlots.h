// The instance limits as the kernel keeps them: a run of the core mode holds
// one of the crash owner's "maxParallelInstanceCount" slots and one of the
// machine's "maxTotalInstanceCount" slots, each a byte of one file
// "vemordumpproc.slots/slots" beside the storage file that the run locks
// without waiting (an open file description's lock, F_OFD_SETLK), from before
// it looks at the crashed process until it ends in any way (the kernel then
// frees the lock). Nothing is counted and nothing is made per person, so
// neither what another process does or is named nor a full file system takes
// a person's slot. Main thread only; the descriptor is close-on-exec and
// children close it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

#include "util/FileDescriptor.h"

namespace dumpproc {

const char INSTANCE_SLOTS_NAME[] = "vemordumpproc.slots";
const char INSTANCE_SLOTS_FILE[] = "slots";

// Slots a person or the machine can have; larger limits count as this.
const uint64_t SLOTS_PER_OWNER = 1 << 16;
// The byte a slot locks (slot below SLOTS_PER_OWNER): the machine's slots
// first, then each person's in a range of its own.
off_t dumpproc_machineSlotOffset(uint64_t slot);
off_t dumpproc_personSlotOffset(uid_t person, uint64_t slot);
// The byte of a slot for passing a core on without a dump, past every person's.
off_t dumpproc_forwardSlotOffset(uint64_t slot);
// The byte of a key's own slot for passing a core on (forwardKey below
// FORWARD_KEY_LIMIT), past the children's id pool.
off_t dumpproc_keyForwardSlotOffset(uint64_t forwardKey, uint64_t slot);
// Keys of the slots for passing a core on: a person's uid, or one past all uids.
const uint64_t FORWARD_KEY_LIMIT = 1ULL << 34;
// The lane a run passing a core on takes beyond its key's share or the
// machine's: what it holds is bounded in time (a run that keeps nothing is
// short, its input judged over seconds), so a burst of fast cores passes
// whole; the lane's slots only bound the root processes of a storm, one key
// holding half of them at most.
const uint64_t FORWARD_LANE_SLOTS = 32;
const uint64_t FORWARD_LANE_PER_KEY = FORWARD_LANE_SLOTS / 2;
// The bytes of the lane's slots: the machine's, then each key's range, past
// every key's share.
off_t dumpproc_forwardLaneSlotOffset(uint64_t slot);
off_t dumpproc_keyForwardLaneSlotOffset(uint64_t forwardKey, uint64_t slot);

enum class SlotOutcome {
    // A slot of each limit that is not 0 is held.
    TAKEN,
    // All of the person's (or, passing a core on, the key's) slots are held
    // by other runs.
    PERSON_FULL,
    // The person had a slot, all of the machine's are held.
    MACHINE_FULL,
    // The slot file cannot be used (logged with its cause).
    UNUSABLE,
};

struct InstanceSlots {
    SlotOutcome outcome = SlotOutcome::TAKEN;
    // Holds the slots while open; -1 when none was needed or taken.
    util::FileDescriptor held{-1};
};

// Takes a free slot of person among personLimit and one of the machine's
// among machineLimit (a limit of 0 needs none; root's runs take none of the
// machine's: the persons' crashes never hold root's out) in the slot file below
// storageDirectory, making the directory and the file when absent: the one
// time anything is made. The file is not used, with a warning "Cannot use
// ..., no instance slot taken" and its cause, when the directory or the file
// is not this program's own that nobody else may reach.
InstanceSlots dumpproc_takeInstanceSlots(const std::string& storageDirectory, uid_t person, uint64_t personLimit,
                                         uint64_t machineLimit);
// Takes a slot for passing a core on without a dump, in the same file: one
// of the key's own among keyLimit, then one of the machine's among
// machineLimit (a limit of 0 needs none). Root's runs (key 0) take none of
// the machine's; a key's first run may take any of them, its later ones
// leave the last min(keyLimit, machineLimit / 2) free, so that one key's
// slow cores never hold out another key's first or root's. Beyond those the
// run takes a slot of the lane (one of the key's FORWARD_LANE_PER_KEY and,
// but for root, one of the machine's FORWARD_LANE_SLOTS); the outcome says
// which limit refused it when the lane is full too.
InstanceSlots dumpproc_takeForwardSlot(const std::string& storageDirectory, uint64_t forwardKey, uint64_t keyLimit,
                                       uint64_t machineLimit);

// The byte of a slot of the children's id pool: past every person's range and the slots for passing a core on.
off_t dumpproc_childIdSlotOffset(uint64_t slot);
// Takes the first free slot of the children's id pool among limit for which
// usable says yes, in the slot file below storageDirectory (made as above),
// and holds it in a description of its own until that closes; the slot in
// slot. -1 (nothing held) when the file cannot be used or no slot is free.
util::FileDescriptor dumpproc_takeChildIdSlot(const std::string& storageDirectory, uint64_t limit,
                                              const std::function<bool(uint64_t slot)>& usable, uint64_t& slot);

}  // namespace dumpproc
