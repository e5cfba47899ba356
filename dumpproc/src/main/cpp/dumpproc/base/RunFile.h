// The one way the crash-dump program writes a file: opened below a
// directory's descriptor, never through a symbolic link, and every byte
// taken from the run's budget (RunBudget.h) before it is written (a hole
// holds no disk and takes nothing). Discarded (removed,
// its bytes given back) unless kept. The dump, the reports, the copied files,
// the archive and the extracted libraries are all written through it. The
// creator owns it; one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "dumpproc/base/FileWriter.h"
#include "util/FileDescriptor.h"

namespace dumpproc {

class RunFile : public FileWriter {
public:
    // Whose bytes the file holds: the run's, or those of a file the run makes
    // on another's behalf and that is bounded otherwise (the crashed
    // process's own core file, by its core size limit; a store dump asked for
    // by hand). RUN_LINES: the run's dump log, whose line that ends a dump
    // takes from the room kept for it. OTHER files take nothing.
    enum class Charge { RUN, RUN_LINES, OTHER };
    // NEW: the name must not exist. APPEND: created when missing, written at
    // its end. REPLACE: created when missing, emptied.
    enum class Creation { NEW, APPEND, REPLACE };

    // Nothing is opened yet. Requires: directoryFd stays open while the file
    // is (AT_FDCWD: the working directory).
    RunFile(int directoryFd, std::string name, uint64_t limit = UINT64_MAX, Charge charge = Charge::RUN);
    // The file at a path, its directory opened (following links, as a path
    // the operator gives is) and held while the file is.
    RunFile(const std::string& path, Charge charge);
    // Over a descriptor opened for writing elsewhere (taken over); it has no
    // name, so discarding only closes it.
    RunFile(util::FileDescriptor descriptor, Charge charge);
    // Closes, and removes the file unless it was kept.
    ~RunFile() override;

    // Opens the name (mode before the umask); false, errno set, when it
    // cannot: a link or anything but a regular file is never opened. With
    // firstBytes, those are taken first (the writes use them up) and the
    // file is not made when they are refused (EDQUOT).
    [[nodiscard]] bool open(Creation creation, mode_t mode = 0600, uint64_t firstBytes = 0);
    // All length bytes or -1: errno EDQUOT when they would pass the limit or
    // the budget (which then ends the dump; nothing is written).
    int64_t write(const void* data, uint64_t length) override;
    // A hole of length bytes (taking nothing); the new offset, or -1.
    int64_t skip(uint64_t length) override;
    // Gives a file that ends in a hole its full length and closes it; false
    // when that or the close failed. Later writes fail.
    [[nodiscard]] bool close();
    // The file stays when the object goes.
    void keep();
    // Closed and removed, its bytes given back.
    void discard();
    bool isOpen() const { return fd_.get() >= 0; }
    int descriptor() const { return fd_.get(); }
    // Bytes taken so far.
    uint64_t taken() const { return taken_; }

private:
    // The directory of the path constructor, else -1.
    util::FileDescriptor ownedDirectory_{-1};
    // Takes length bytes as the file's charge says; false when refused.
    bool take(uint64_t length);
    // An open file's length more bytes within its limit, taken; false with errno.
    bool admit(uint64_t length);

    int directoryFd_ = -1;
    std::string name_;
    uint64_t limit_ = UINT64_MAX;
    Charge charge_ = Charge::RUN;
    util::FileDescriptor fd_{-1};
    uint64_t taken_ = 0;
    // The file's identity, for the budget's account of it (RUN files).
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
    // Taken at the open, not yet written.
    uint64_t prepaid_ = 0;
    bool named_ = false;
    bool kept_ = false;
    bool endsInHole_ = false;
};

// Writes all bytes to a pipe, a socket or a memory file (a child's output, a
// copy handed to a child), retrying after signals and short writes; false on
// an error, and for a file with a name on a file system (errno EBADF): those
// are written through RunFile.
[[nodiscard]] bool dumpproc_sendAll(int descriptor, const char* data, size_t length);

// The directory of a path opened (following links, as a path given by the
// operator is) for files to be made below it; -1 with errno.
int dumpproc_openDirectoryOf(const std::string& path);
// The last component of a path.
std::string dumpproc_nameOf(const std::string& path);
// A symbolic link name to target made below the directory (a copy of one the
// crashed process's files have); false when it cannot be made.
[[nodiscard]] bool dumpproc_makeLinkBelow(int directoryFd, const std::string& name, const std::string& target);

// One write to a pipe (non-blocking ones included), as write(2) answers;
// -1 with EBADF for a file with a name, as above.
ssize_t dumpproc_sendSome(int descriptor, const void* data, size_t length);

// Removes the entry name of the directory, with everything below it, and
// gives what the regular files removed took back to the run's budget.
// False when something was left.
[[nodiscard]] bool dumpproc_removeRunTree(int directoryFd, const std::string& name);

}  // namespace dumpproc
