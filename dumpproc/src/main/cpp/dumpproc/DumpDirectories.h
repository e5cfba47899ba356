// The directories of one run: the program log's, the dump directory (a
// time-stamped name below a base directory) and the crash-report directory,
// and the sysroot through which the crashed process's files are read. Base
// directories are shared by every user's dumps (mode 01777); a stamped
// directory is only used when this run created it. Main thread only.
#pragma once

#include <string>

#include "dumpproc/DumpContext.h"
#include "dumpproc/settings/DumpQuota.h"

namespace dumpproc {

// "<base>/<local time %Y%m%d%H%M%S>_<globalPid>" (the time taken once per run)
// after creating the base directory; "" when the base is empty or not a
// directory of root's (or of this program's user).
std::string dumpproc_makeDumpDirectory(const std::string& base, int globalPid);
// The same for the base named by "[general]" <key> of the configuration.
std::string dumpproc_getStampedDirectory(const char* key, int globalPid);
// The context's sysroot: "/proc/<globalPid>/root" for a process in another pid
// namespace, else "-sysroot", else the target of that link.
void dumpproc_resolveSysroot(DumpContext& context);
// Creates a run directory (0777 before the umask), marked as the owner's
// (dumpproc_tagDumpDirectory). True when this call created it, or, for a
// directory that is not stamped, when it exists already.
[[nodiscard]] bool dumpproc_claimDirectory(const std::string& directory, bool stamped, uid_t owner, bool& created);
// The context's crash-report directory, claimed by this run once; "" when it
// cannot be, or when a crash report would pass a limit of the dump tree's use
// (then the short report goes to standard output).
const std::string& dumpproc_claimCrashReportDirectory(DumpContext& context);
// The crashing user and the bases of the context's dump and crash-report
// directories, whose use the limits count.
DumpOwner dumpproc_dumpOwnerOf(const DumpContext& context);
// Room a crash report is assumed to take: its summary and the dump log's copy.
const uint64_t CRASH_REPORT_ESTIMATE = 256 * 1024;

}  // namespace dumpproc
