// Offline unwinding of the program's own copy of a core: every thread walked
// from its saved registers through the process's library files (the dump's
// "libs" copies or a sysroot), each frame named by module, function and
// offset; the thread list and the mapped files go into the dump log and the
// crash is classified. Main thread only, at the lowest priority.
#pragma once

#include <string>
#include <vector>

#include "dumpproc/CrashSummary.h"
#include "dumpproc/MappedModule.h"
#include "dumpproc/Thread.h"

namespace dumpproc {

class CoreHandle;

// Empties the summary and fills it from the classification; every failure is
// logged. Also writes "libs.tar.gz" into the dump directory when it is not
// there yet (pid, when not 0, lends its mapped files).
void dumpproc_unwindCore(CrashSummary& summary, const std::string& corePath, const std::vector<MappedModule>& list,
                         const std::string& dumpDirectory, const std::string& sysroot, int signal,
                         const std::string& suppressionConfig, int pid = 0);
// Appends one Thread per core thread, at most MAX_THREAD_FRAMES frames each;
// stops at the first thread whose cursor cannot be set up.
void dumpproc_unwindThreads(std::vector<Thread>& threads, CoreHandle& core, const std::vector<MappedModule>& list);
// The Itanium demangling of a name, or the name itself.
std::string dumpproc_demangle(const std::string& name);

}  // namespace dumpproc
