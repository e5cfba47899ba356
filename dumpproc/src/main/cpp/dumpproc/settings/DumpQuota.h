// The dump tree's disk use: a ceiling for all dumps and crash reports of this
// program ("maxUse"), free space left on the file system ("keepFree"), and a
// share of the ceiling per crashing user ("maxUsePerUser"), so that one user's
// crashes, however many and under whatever names, never leave another user's
// dump without its own share. A directory this program made for a crash is
// root's and private, and carries the crashing user's id as its group; its
// use is what its files take on disk. Main thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dumpproc {

struct DumpQuota {
    uint64_t maxUse = 0;
    uint64_t keepFree = 0;
    uint64_t maxUsePerUser = 0;
};

// Whose dump or crash report it is and the bases its use is counted in.
struct DumpOwner {
    uid_t user = 65534;
    // Base directories of the dump and crash-report directories ("" ignored).
    std::vector<std::string> bases;
};

// Used by this program's directories below the bases: by all, and by the user's.
struct DumpUse {
    uint64_t total = 0;
    uint64_t user = 0;
};

// The limits for a file system of the given size, from "[vemordumpproc]"
// "maxUse", "keepFree" and "maxUsePerUser" (bytes, or with a suffix K, M, G or
// T of 1024s). Defaults: maxUse a tenth and keepFree 15 % of the file system,
// each at most 4 GiB; maxUsePerUser a quarter of maxUse.
DumpQuota dumpproc_readDumpQuota(uint64_t fileSystemSize);
// A size setting as above; the default when it is absent or unreadable.
uint64_t dumpproc_parseSize(const char* text, uint64_t defaultValue);
// Sums what the program's directories below the bases take on disk: every
// entry that is a directory of this program's user, private to it, counted
// for the user when its group is the user's id. Links are never followed.
DumpUse dumpproc_measureDumpUse(const DumpOwner& owner);
// The limit that writing bytes more would pass, given the use, the bytes that
// dumps in progress still add (in all, and the user's) and the free space; a
// refusal line's reason, or "" when none is passed.
std::string dumpproc_passedDumpLimit(const DumpQuota& quota, const DumpUse& use, uint64_t reservedTotal,
                                     uint64_t reservedUser, uint64_t freeSpace, uint64_t bytes);
// Whether bytes more for the owner stay within the limits of the file system
// they go to (the base given, by default the owner's first one: free space
// and keepFree are that file system's own), counting dumps in progress only
// through the use on disk; logs "Will not <what>, <reason>" when they do not.
[[nodiscard]] bool dumpproc_fitsDumpQuota(const DumpOwner& owner, uint64_t bytes, const char* what,
                                          const std::string& base = std::string());
// Marks a directory this run made for the crash as the user's.
void dumpproc_tagDumpDirectory(const std::string& directory, uid_t user);

}  // namespace dumpproc
