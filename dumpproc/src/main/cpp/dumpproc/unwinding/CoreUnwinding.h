// Offline unwinding of the program's own copy of a core: every thread walked
// from its saved registers through the process's library files (the dump's
// "libs" copies or a sysroot), each frame named by module, function and
// offset; the thread list and the mapped files go into the dump log and the
// crash is classified. Main thread only, at the lowest priority.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dumpproc/base/CrashSummary.h"
#include "dumpproc/base/FileWriter.h"
#include "dumpproc/base/MappedModule.h"
#include "dumpproc/unwinding/Thread.h"

namespace dumpproc {

class CoreHandle;

// Where an unwinding reads library files from and what it writes.
struct UnwindFiles {
    // The extracted copies or the sysroot; "" for the host's root.
    std::string root;
    // The root as the log names it (the copies' root may be a descriptor's
    // "/proc/self/fd" path).
    std::string shownRoot;
    bool fromCopies = false;
    // A new "libs.tar.gz" to write into, or null.
    FileWriter* archive = nullptr;
};

// Empties the summary and fills it from the classification; every failure is
// logged. Also writes "libs.tar.gz" into the dump directory when it is not
// there yet (pid, when not 0, lends its mapped files).
void dumpproc_unwindCore(CrashSummary& summary, const std::string& corePath, const std::vector<MappedModule>& list,
                         const std::string& dumpDirectory, const std::string& sysroot, int signal,
                         const std::string& suppressionConfig, int pid = 0);
// The core parsed for unwinding, before any file it names is touched; null
// when it cannot be (logged as unwinding logs it).
std::unique_ptr<CoreHandle> dumpproc_openCoreForUnwinding(const std::string& corePath);
// The unwinding of an opened core (see dumpproc_unwindCore).
void dumpproc_unwindOpenedCore(CrashSummary& summary, CoreHandle& core, const std::vector<MappedModule>& list,
                               const UnwindFiles& files, int signal, const std::string& suppressionConfig, int pid);
// Appends one Thread per core thread, at most MAX_THREAD_FRAMES frames each;
// stops at the first thread whose cursor cannot be set up.
void dumpproc_unwindThreads(std::vector<Thread>& threads, CoreHandle& core, const std::vector<MappedModule>& list);
// The thread list into the dump log: each thread's stack range and frames.
void dumpproc_listThreads(const std::vector<Thread>& threads);
// The Itanium demangling of a name, or the name itself.
std::string dumpproc_demangle(const std::string& name);

}  // namespace dumpproc
