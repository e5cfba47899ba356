// Opening the files a crashed process names (its executable and libraries):
// the process and its user must not make this program, which runs as root,
// read a file the user could not, follow a link or block on a FIFO or device.
// The identity is set once per run, before any such file is opened; main
// thread only (the file-system ids are per thread).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "dumpproc/base/MappedModule.h"

namespace dumpproc {

// The file-system user, group and supplementary groups a process acts with.
struct FileSystemIdentity {
    uid_t uid = 65534;
    gid_t gid = 65534;
    std::vector<gid_t> groups;
};

// "/proc/<globalPid>/<name>" of the host's own /proc: the kernel's facts about
// a crashed process (maps, coredump_filter, task, status), never a file below
// the process's root, which its user may have written.
std::string dumpproc_hostProcPath(int globalPid, const char* name);
// The kernel's run reads below "/proc/<globalPid>" only what is the crashing
// process's: the process there is held by a pidfd from before its status was
// read, and counts only when that status says "CoreDumping: 1" and it had not
// exited after the read (its pid named no other since). False, with nothing
// held, for a process gone or replaced (a new holder of the pid is not
// dumping); nothing more of it is read then.
[[nodiscard]] bool dumpproc_holdCrashedProcess(int globalPid);
// Whether what was read below "/proc/<globalPid>" since the hold was the
// crashing process's: it has not exited since. True where nothing was held
// (a run by hand, a live capture), false once a hold failed.
bool dumpproc_crashedProcessStayed();

// The identity of pid from "/proc/<pid>/status", and its real uid when
// realUid is given; false when it cannot be read.
[[nodiscard]] bool dumpproc_readFileSystemIdentity(int pid, FileSystemIdentity& identity, uid_t* realUid = nullptr);
// The identity the process's files are opened with (copied); null, as before
// the first call, for the program's own. A run sets it before it opens any
// such file: the crashed process's, else the default "nobody".
void dumpproc_setProcessFileIdentity(const FileSystemIdentity* identity);
// The identity set last; nobody's when none was set.
FileSystemIdentity dumpproc_getProcessFileIdentity();
// A directory this run made from files it opened safely (the extracted
// libraries): files below it are opened as root, still without links.
void dumpproc_setOwnCopiesRoot(const std::string& directory);

// A regular file the process names, below root ("" or "/": the host's root):
// the file itself no symbolic link, every link on the way resolved inside
// root, under the process's identity (as root below the own copies' root). A FIFO or device is never
// opened. -1 for anything else (errno EINVAL: there, but no regular file); the
// file's status in status when not null.
int dumpproc_openProcessFile(const std::string& root, const std::string& path, struct stat* status);
// The file behind one mapping: the very file the process mapped, through
// "/proc/<pid>/map_files" while pid (when not 0) exists, else as above.
int dumpproc_openMappedFile(int pid, const MappedModule& module, const std::string& root, struct stat* status);

// What a held file was found to be when it was held; nothing is known of a
// file the examining child could not look at in time.
struct ImageFacts {
    uint64_t size = 0;
    uint32_t owner = 0;
    uint32_t mode = 0;
    // 32 or 64 for an ELF file the process's user can read, else 0.
    uint8_t elfClass = 0;
    bool regular = false;
    bool known = false;
};

// Holds the very files the process maps at file offset 0 (through
// "/proc/<globalPid>/map_files", as descriptors that open nothing) while the
// process exists, before its core is read: later opens of those mappings and
// the decision what is the agent's use them, whatever their paths name by
// then. At most 4096 files, and 256 descriptors below the limit of open files
// (raised as far as needed): the images that decide whether a crash is the
// agent's (the executable, every module the agent's name is in) first, then
// the others in the list's order; its executable ("/proc/<globalPid>/exe")
// too. Replaces what an earlier call held. As root, what the held files are
// (ImageFacts) is found by a child with the process user's rights under a
// deadline, never by root: a file system a user serves (an overlay over one
// included) cannot hold the run.
void dumpproc_holdMappedImages(int globalPid, const std::vector<MappedModule>& list);
// The facts of the image held for the mapping; nothing known when none is
// held.
ImageFacts dumpproc_heldImageFacts(const MappedModule& module);
// The facts of a process's executable: as held, or (another process than the
// one held) examined alike for this call.
ImageFacts dumpproc_heldExecutableFacts(int globalPid);
// The process whose files are held; 0 for none.
int dumpproc_heldProcess();
// The file behind one mapping opened for reading with the process's identity:
// its held image, else "/proc/<globalPid>/map_files" while the process exists;
// never a path the process names, so nothing the user planted is looked up.
// A FIFO or device is never opened; -1 for anything else. Its status in
// status when not null.
int dumpproc_openMappedImage(int globalPid, const MappedModule& module, struct stat* status);
// Whether the image held for the mapping (by its addresses, whatever its path
// names now) was found a regular file of root's that nobody else may write: one no
// ordinary user can have made or changed. False without a held image (the
// process was gone): a path alone never decides. A module counts as the
// agent's only when its name says so and this holds.
bool dumpproc_isTrustedImage(const MappedModule& module);
// Whether an image is held for the mapping.
bool dumpproc_holdsImage(const MappedModule& module);
// The held images' descriptors, for a child that opens mapped files.
std::vector<int> dumpproc_heldImageDescriptors();

}  // namespace dumpproc
