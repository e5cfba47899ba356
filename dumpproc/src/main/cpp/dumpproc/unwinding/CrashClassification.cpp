/*
 * Turns unwound threads into the crash summary. dumpproc_symbolizeCrashFrame takes the first
 * thread as the crashing one, lets dumpproc_findFaultFrames choose the frames to report, and
 * derives the module, version, signal and agent type from them. dumpproc_computeStackBounds has to
 * run on that thread beforehand, because the overflow flag it leaves there becomes the fault
 * reason. Nothing is kept between calls: results travel in the Thread and the CrashSummary.
 */
#include "dumpproc/unwinding/CrashClassification.h"

#include <libunwind.h>

#include <cstring>
#include <stdexcept>

#include "agent/AgentType.h"
#include "dumpproc/base/AgentIdentity.h"
#include "dumpproc/base/DumpPaths.h"
#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/unwinding/CoreHandle.h"
#include "dumpproc/unwinding/ModuleList.h"
#include "dumpproc/unwinding/ModuleVersion.h"
#include "dumpproc/unwinding/StackFrameAnalyzer.h"
#include "processgroupid/PgiUtil.h"

namespace dumpproc {

namespace {

// Abort and check helpers and signal trampolines: the frame outside one of them is where the
// trouble began. Names are compared whole, so a longer name that merely contains one of these is
// not skipped.
const char* const SKIP_FUNCTIONS[] = {
    "__restore_rt",       "__libc_fatal",       "abort",
    "__assert_fail",      "__fortify_fail",     "__stack_chk_fail",
    "__cxa_pure_virtual", "__kernel_sigreturn", "__kernel_rt_sigreturn",
};
const char AGENT_WORD[] = "kestrova";
const size_t FRAME_TEXT_SIZE = 250;

// Case-sensitive and matched anywhere in the path, directories included. It only picks the agent
// frame to show; whether the crash concerns the agent is decided by the stricter isAgent test
// below.
bool hasAgentWord(const std::string& module) { return module.find(AGENT_WORD) != std::string::npos; }

bool readable(const WordReader& read, uint64_t address) {
    uint64_t value = 0;
    return read(address, value) == 0;
}

// Not the opposite of readable(): a read failing with any other error is neither readable nor
// outside, and so ends both kinds of probing.
bool outsideCore(const WordReader& read, uint64_t address) {
    uint64_t value = 0;
    return read(address, value) == -UNW_EINVAL;
}

}  // namespace

bool dumpproc_isSkipFunction(const std::string& function) {
    for (const char* name : SKIP_FUNCTIONS) {
        if (function == name) return true;
    }
    return false;
}

std::string dumpproc_formatFrame(const StackFrame& frame) {
    char text[FRAME_TEXT_SIZE];
    // "/usr/lib/libc.so.6", "abort" and 0x12b give "libc.so.6!abort+0x12b"; a longer text is cut
    // to fit the buffer.
    std::snprintf(text, sizeof text, "%s!%s+0x%x", processgroupid::pgiutil_baseName(frame.module.c_str()),
                  frame.function.c_str(), static_cast<unsigned>(frame.offset));
    return text;
}

// Probes one word per page in both directions. With the pointer at 0x7ffd2a10 and pages 0x7ffd1000
// to 0x7ffd3fff readable, high stops at 0x7ffd4000 and low at 0x7ffd0000, which is stepped back up
// to 0x7ffd1000, so the size is 0x3000.
uint64_t dumpproc_computeStackBounds(Thread& thread, uint64_t stackPointer, const WordReader& read) {
    const uint64_t page = stackPointer & ~(STACK_PROBE_PAGE - 1);
    uint64_t low = page;
    uint64_t high = page;
    if (readable(read, stackPointer)) {
        while (high != 0 && readable(read, high)) high += STACK_PROBE_PAGE;
        while (low != 0 && readable(read, low)) low -= STACK_PROBE_PAGE;
        low += STACK_PROBE_PAGE;
    } else {
        // An unreadable pointer may have run off the low end of the stack, so the search goes
        // upwards for the first page the core covers. It gives up after 2048 pages (8 MiB) and
        // reports no stack at all.
        int probes = 0;
        while (probes < STACK_PROBE_LIMIT && outsideCore(read, low)) {
            low += STACK_PROBE_PAGE;
            ++probes;
        }
        if (probes == STACK_PROBE_LIMIT) {
            thread.stackLow = thread.stackHigh = thread.stackSize = 0;
            thread.stackOverflow = false;
            return 0;
        }
        high = low;
        while (high != 0 && readable(read, high)) high += STACK_PROBE_PAGE;
    }
    thread.stackLow = low;
    thread.stackHigh = high;
    thread.stackSize = high - low;
    // True within the lowest page or below it. With low at 0x7ffd1000, a pointer of 0x7ffd1f00
    // counts as an overflow and 0x7ffd2a10 does not.
    thread.stackOverflow = stackPointer <= low + STACK_PROBE_PAGE;
    return thread.stackSize;
}

// The fault is the frame just outside the outermost run of skip functions, or frame 0 when there
// is none. For raise, abort, f, main the abort at 1 sets afterSkip and f at 2 becomes the fault.
FaultFrames dumpproc_findFaultFrames(const Thread& thread) {
    FaultFrames found;
    bool afterSkip = false;
    for (size_t index = 0; index < thread.frames.size(); ++index) {
        const StackFrame& frame = thread.frames[index];
        const bool agent = hasAgentWord(frame.module);
        if (dumpproc_isSkipFunction(frame.function)) {
            afterSkip = true;
            if (found.agent < 0 && agent) found.agent = static_cast<long>(index);
        } else if (afterSkip) {
            found.fault = index;
            // A new fault frame discards an agent frame found further in, since that one belongs
            // to the handling of the crash; the search then goes on outwards.
            found.agent = agent ? static_cast<long>(index) : -1;
            afterSkip = false;
        } else if (found.agent < 0 && agent) {
            found.agent = static_cast<long>(index);
        }
    }
    return found;
}

std::string dumpproc_getAgentModuleVersion(const std::vector<Thread>& /*threads*/, const CoreHandle* core,
                                           const std::vector<MappedModule>& list, int agentType,
                                           const std::string& libraryRoot) {
    const char* name = dumpproc_moduleNameOfAgentType(agentType);
    if (name == nullptr) return std::string();
    const size_t count = dumpproc_getModuleCount(core, list);
    for (size_t index = 0; index < count; ++index) {
        const MappedModule* module = dumpproc_getModule(core, list, index);
        if (module == nullptr || module->path.find(name) == std::string::npos) continue;
        try {
            ModuleVersion version;
            dumpproc_getModuleVersion(version, module->path, libraryRoot);
            return dumpproc_formatModuleVersion(version);
        } catch (const std::runtime_error& error) {
            // The first matching module decides: when its version cannot be read, later matches
            // are not tried.
            DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "Could not get version from %s: %s", module->path.c_str(),
                         error.what());
            return std::string();
        }
    }
    return std::string();
}

CrashSummary dumpproc_symbolizeCrashFrame(const std::vector<Thread>& threads, const CoreHandle* core,
                                          const std::vector<MappedModule>& list, const std::string& libraryRoot,
                                          int signal, const std::string& suppressionConfig, const ImageTrust& trusted) {
    // A name alone is forged easily: the file must be one of root's too.
    auto isAgent = [&trusted](const std::string& text, const std::string& path) {
        return dumpproc_isAgentModule(text) && trusted(path);
    };
    CrashSummary summary;
    if (const MappedModule* executable = dumpproc_getMainModule(core, list)) {
        summary.executablePath = executable->path;
        summary.appearsVemorRelevant =
            isAgent(processgroupid::pgiutil_baseName(executable->path.c_str()), executable->path);
    }
    // Without frames nothing can rule the agent out, so the crash counts as relevant. The
    // suppression rules are not consulted on this path.
    if (threads.empty() || threads.front().frames.empty()) {
        summary.appearsVemorRelevant = true;
        return summary;
    }
    summary.suppressed = dumpproc_loadSuppressionConfig(threads, suppressionConfig);

    const Thread& crashing = threads.front();
    const FaultFrames found = dumpproc_findFaultFrames(crashing);
    const StackFrame& fault = crashing.frames[found.fault];
    if (crashing.stackOverflow) summary.faultReason = "stack overflow";
    summary.faultModulePath = fault.module;
    summary.faultLocation = dumpproc_formatFrame(fault);
    if (found.agent >= 0) summary.lastAgentFrame = dumpproc_formatFrame(crashing.frames[found.agent]);
    // Relevance is tried in three steps, each only while the flag is still unset: the executable,
    // the fault module, and at the end any frame of the crashing thread.
    if (!summary.appearsVemorRelevant) {
        summary.appearsVemorRelevant = isAgent(summary.faultModulePath, summary.faultModulePath);
    }

    summary.faultModuleVersion = dumpproc_moduleVersionText(summary.faultModulePath, libraryRoot);
    if (signal != 0) {
        const char* text = strsignal(signal);
        if (text != nullptr) summary.signal = text;
    }
    int agentType = dumpproc_moduleAgentType(summary, summary.faultModulePath);
    // Must come before the cast and the lookups below, which take the number as a valid type.
    if (agentType < 0 || agentType >= MODULE_AGENT_TYPE_COUNT) agentType = 0;
    summary.agentType = agent::getAgentTypeName(static_cast<agent::AgentType>(agentType));
    summary.agentVersion = dumpproc_getAgentModuleVersion(threads, core, list, agentType, libraryRoot);

    if (!summary.appearsVemorRelevant) {
        for (const StackFrame& frame : crashing.frames) {
            if (isAgent(processgroupid::pgiutil_baseName(frame.module.c_str()), frame.module)) {
                summary.appearsVemorRelevant = true;
                break;
            }
        }
    }
    return summary;
}

}  // namespace dumpproc
