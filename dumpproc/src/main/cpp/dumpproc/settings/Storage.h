// The storage file "vemordumpproc.conf": the time of the last dump of each
// person's process group ("[lastrun]", key the person's uid, "-" and the group
// id in 16 hex digits: one person's dumps never limit another's). The whole
// file is read on construction and, after a change, written back on
// destruction, under an flock of its directory held for the object's life,
// through a new file that replaces the old one. One run owns one object at a
// time; one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

namespace dumpproc {

class Storage {
public:
    // Reads the file; one that cannot be read or parsed (or belongs to another
    // user) is logged and leaves an empty tree.
    explicit Storage(const std::string& path);
    // Writes the whole tree back after a change; a failure is logged. A file
    // that is there but could not be read (not one that did not parse) is
    // never written over: it keeps its records.
    virtual ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // 0 when the key is missing or not a number.
    uint64_t getLastRun(uid_t person, uint64_t groupId) const;
    void setLastRun(uid_t person, uint64_t groupId, uint64_t seconds);

private:
    struct Tree;
    std::string path_;
    std::unique_ptr<Tree> tree_;
    int lockDescriptor_ = -1;
    // A time was set.
    bool changed_ = false;
    // The file is there but could not be read.
    bool unreadable_ = false;
};

// The agent configuration directory followed by "/vemordumpproc.conf".
const std::string& dumpproc_getStoragePath();

// True when the person's group had a dump less than 1800 seconds before now;
// otherwise, with update set, stores now for the person's group (the file is
// rewritten only then). ageSeconds (optional) receives the age of a recent
// dump.
bool dumpproc_isRecentDump(uid_t person, uint64_t groupId, bool update, uint64_t* ageSeconds);
// The same on a given file at a given time (the seam for tests).
bool dumpproc_isRecentDumpAt(const std::string& path, uid_t person, uint64_t groupId, bool update, uint64_t* ageSeconds,
                             time_t now);

const uint64_t DUMP_RATE_LIMIT_SECONDS = 1800;

}  // namespace dumpproc
