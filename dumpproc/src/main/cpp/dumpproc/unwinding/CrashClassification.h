// Crash frame classification after the unwinding: the fault frame and the
// innermost agent frame of the crashing thread, the fault module and its
// version, the agent type and version, a stack overflow, and the two flags the
// dump decision rests on (the crash concerns the agent; a suppression rule
// matched). Also the stack-bounds probe the unwinder runs per thread. Main
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dumpproc/base/CrashSummary.h"
#include "dumpproc/base/MappedModule.h"
#include "dumpproc/unwinding/Thread.h"

namespace dumpproc {

class CoreHandle;

const uint64_t STACK_PROBE_PAGE = 4096;
const int STACK_PROBE_LIMIT = 2048;

// Reads one word of the crashed process: 0, -UNW_EINVAL for an address no
// core segment covers, another negative value for other failures.
using WordReader = std::function<int(uint64_t address, uint64_t& value)>;

// Sets the thread's stack bounds and overflow flag from its innermost stack
// pointer; returns the stack size.
uint64_t dumpproc_computeStackBounds(Thread& thread, uint64_t stackPointer, const WordReader& read);

// Indexes into the crashing thread's frames: the fault frame, and the agent
// frame (-1 for none). Requires: the thread has frames.
struct FaultFrames {
    size_t fault = 0;
    long agent = -1;
};
FaultFrames dumpproc_findFaultFrames(const Thread& thread);
bool dumpproc_isSkipFunction(const std::string& function);
// "<module base name>!<function>+0x<low 32 bits of offset>", at most 249
// characters.
std::string dumpproc_formatFrame(const StackFrame& frame);

// Whether the file of a module (by its path in the process) is one no ordinary
// user can have made: a module counts as the agent's only when its name says
// so and this holds (decided from the image the process mapped).
using ImageTrust = std::function<bool(const std::string& path)>;

// The classification. core may be null (then the list gives the modules and
// the executable is its first module); libraryRoot is put in front of module
// paths to read their files.
CrashSummary dumpproc_symbolizeCrashFrame(const std::vector<Thread>& threads, const CoreHandle* core,
                                          const std::vector<MappedModule>& list, const std::string& libraryRoot,
                                          int signal, const std::string& suppressionConfig, const ImageTrust& trusted);
// The version text of the first module whose path holds the agent type's
// module name; "" when none or unreadable.
std::string dumpproc_getAgentModuleVersion(const std::vector<Thread>& threads, const CoreHandle* core,
                                           const std::vector<MappedModule>& list, int agentType,
                                           const std::string& libraryRoot = "");

}  // namespace dumpproc
