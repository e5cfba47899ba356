// The person who owns a crash, the key of every limit a crash counts against
// (instance slots, disk share, rate limit, the children's id): the account
// behind the uid the crash acts with. Inside a user namespace that uid is the
// namespace's: the owner of its outermost user namespace below this
// program's counts (recorded by the kernel when it was made; nothing inside
// can change it), or, where root made that namespace (a container), the host
// uid its uid 0 maps to, for every namespace inside it; a root-made one
// whose map cannot be read names no person (its crash is only passed on,
// keyed by the namespace), and one whose uid 0 is the host's root is no
// container: its process's real uid counts. Outside a user
// namespace it is the real uid, the one who ran the program, never the owner
// of a set-id file. A host uid in a subordinate range is the range's
// owner (SubordinateIds.h). A process already gone counts with the uid the
// kernel passed for the crash, never a stand-in. Main thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace dumpproc {

// What the kernel tells of a crash, as the person's rule takes it.
struct CrashIds {
    // "/proc/<globalPid>" was there: the process's real uid (the one who ran
    // it, also of a set-id program) as the host sees it.
    bool processSeen = false;
    uid_t processUid = 0;
    // The process lives in a user namespace below this program's: the owner
    // of the outermost one, and (when root owns it) the host uid its uid 0
    // maps to (its first mapped id when 0 is not mapped).
    bool inUserNamespace = false;
    uid_t namespaceOwner = 0;
    bool namespaceRootMapped = false;
    uid_t namespaceRootHostUid = 0;
    // The outermost namespace's inode (its identity while it lives).
    uint64_t namespaceInode = 0;
    // The uid the kernel passed for the crash (the core pattern's "%u").
    bool kernelUidKnown = false;
    uid_t kernelUid = 0;
    // The run was started by hand (a core file "-in", or another mode than
    // the core pattern's): the uid of whoever started it.
    bool startedByHand = false;
    uid_t starterUid = 0;
};

// A subordinate range's owner for a host uid (dumpproc_subordinateUidOwner);
// false when no range holds it.
using RangeOwnerOf = std::function<bool(uid_t uid, uid_t& owner)>;

// The person of a crash from its ids: the namespace step first, then the
// ranges. False when nothing names one (the process gone, no uid passed, the
// run not started by hand; a root-made namespace whose map was not read).
[[nodiscard]] bool dumpproc_personOf(const CrashIds& ids, const RangeOwnerOf& rangeOwner, uid_t& person);

// Whether the ids are of a root-made namespace whose map was not read.
bool dumpproc_namespaceUnread(const CrashIds& ids);

// The key a crash's slots for passing its core on are taken under: the
// person when known, else the unread namespace (one key each), else one key
// for all crashes nothing names. Below FORWARD_KEY_LIMIT.
uint64_t dumpproc_forwardKeyOf(const CrashIds& ids, bool personKnown, uid_t person);

// The ids of the crash of globalPid from "/proc/<globalPid>" (its user
// namespace through the kernel's namespace files, asked with NS_GET_PARENT and
// NS_GET_OWNER_UID, and the "uid_map" of the outermost one: the process's own
// as root sees it when it lives right in that one, else as a child that
// entered it reads its own, which the namespace's root may stop; never a file
// system a user serves). processUid is the process's real uid when
// processSeen.
CrashIds dumpproc_readCrashIds(int globalPid, bool processSeen, uid_t processUid);

// The person of a crash: dumpproc_personOf over its ids and the system's
// subordinate ranges.
[[nodiscard]] bool dumpproc_findCrashOwner(const CrashIds& ids, uid_t& person);

// The person a run's children are keyed by, set once per run before the first
// child; until then the uid of the process's file identity.
void dumpproc_setCrashOwner(uid_t person);
uid_t dumpproc_getCrashOwner();

}  // namespace dumpproc
