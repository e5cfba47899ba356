// The engine's method events: enter, exit, exception, suspend and resume
// build the node tree of a running sub-path.
#include <time.h>

#include <atomic>
#include <cinttypes>
#include <exception>

#include "correlation/Correlation.h"
#include "correlation/CorrelationState.h"
#include "correlation/ITimeProvider.h"
#include "correlation/Node.h"
#include "correlation/StatisticsCollector.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "correlation/detail/CoarseClock.h"
#include "correlation/detail/DiagnosticTexts.h"
#include "correlation/detail/PathStatistics.h"
#include "correlation/sampling/SamplingController.h"
#include "util/Log.h"
#include "util/Preconditions.h"

namespace correlation {

namespace {

// CPU time used so far by the calling thread, in nanoseconds, so it has to run on the thread whose
// method is measured. A failed clock read gives -1, the same value that marks a time as not given.
NanoSeconds threadCpuTime() {
    struct timespec now;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return -1;
    // The seconds are converted before the multiplication so that the product is formed in
    // NanoSeconds. 2 s and 5 ns give 2000000005.
    return static_cast<NanoSeconds>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

const char* exceptionText(bool byException) { return byException ? "(exitByException)" : ""; }

}  // namespace

// Decides the calls that need no path. False means that the caller must stop and return result; on
// true, result has not been set. A handle of 0 is a failure, while an ignored path or disabled
// path creation counts as success.
bool Correlation::pathPrelude(HTessline handle, bool& result) const {
    if (handle == 0) {
        result = false;
        return false;
    }
    if (isIgnoredPathHandle(handle) || startupConfig_.disablePathCreation) {
        result = true;
        return false;
    }
    return true;
}

void Correlation::reportInvalidAccess(const char* operation, HTessline handle, const char* suffix) {
    // Counted before the warning check, so the statistics include the accesses that are not
    // logged.
    incrementWord(statistics(), PathStatistics::WARNING_PATH_HANDLE_NOT_VALID);
    if (!mayWarn()) return;
    if (suffix == nullptr) {
        log_.logf(util::Log::LOG_WARNING, "%s: HTessline(0x%016" PRIx64 ") access not valid", operation,
                  static_cast<uint64_t>(handle));
    } else {
        log_.logf(util::Log::LOG_WARNING, "%s: HTessline(0x%016" PRIx64 ") access not valid %s", operation,
                  static_cast<uint64_t>(handle), suffix);
    }
}

// Like linkEventTime it gives the time since the path's start, with -1 standing for now. It does
// not refresh the coarse clock, though, and stamps the path with the value last stored there.
NanoSeconds Correlation::eventTime(SubPath& path, Ticks time) {
    path.advanceLastEventTicks(time != -1 ? time : timeProvider_->now());
    path.touch(getCoarseClock());
    return timeProvider_->ticksToNanos(path.getLastEventTicks() - path.getStartTicks());
}

// A time passed in by the caller wins. The thread's clock is read when none was given and
// capturing is on; with capturing off the -1 is passed through.
NanoSeconds Correlation::cpuTime(NanoSeconds given) const {
    if (given != -1 || !startupConfig_.captureCpuTimes) return given;
    return threadCpuTime();
}

// Common start of the method events. On null the caller must return result as it is; otherwise
// result is not set and must not be read. The access object belongs to the caller and has to live
// as long as the path is used.
SubPath* Correlation::methodEventPath(HTessline handle, SubPathAccess& access, const char* operation,
                                      const char* suffix, bool& result) {
    if (!pathPrelude(handle, result)) return nullptr;
    SubPath* path = accessSubPath(handle, access, operation, false);
    if (path == nullptr) {
        reportInvalidAccess(operation, handle, suffix);
        result = false;
        return nullptr;
    }
    if (path->isIgnored()) {
        result = true;
        return nullptr;
    }
    return path;
}

// Opens a node for the method below the current one. Where a node is refused, true is still
// returned and the path notes the refusal, so that the exit belonging to it can be matched later.
bool Correlation::methodEnter(HTessline handle, const MethodNodeParameter& parameter, bool suspended) {
    bool result;
    SubPathAccess access(false);
    SubPath* path = methodEventPath(handle, access, "methodEnter", nullptr, result);
    if (path == nullptr) return result;
    // The path-local checks go first: they are cheap, the settings and the atomic threshold are not.
    if (path->getNodeCount() == 0 && path->isRoot() && (path->getState() & SubPath::SENSOR_SAMPLED) == 0 &&
        getSettings().subPathSamplingExponent == -1 && samplingController_->getRootPathThreshold() != 0) {
        // The sampling decision for a root path is made with its first method, before a node
        // exists. If the path becomes ignored, there are just pending links and attachments to let
        // go.
        path->analyzeData(*this, parameter.methodId);
        if (path->isIgnored()) {
            if (getPathStatistics() != nullptr) getPathStatistics()->countRootPath(false, true);
            path->releasePendingLinks(*this);
            path->releaseNextNodeAttachments();
            return true;
        }
    }
    if (!path->checkNodeLimits(*this)) {
        path->releasePendingLinks(*this);
        path->releaseNextNodeAttachments();
        // methodExitInternal uses this note up through takeRefusedEnter. Without it, the exit of
        // the refused method would be checked against the node of its caller.
        path->refuseEnter(false);
        return true;
    }
    const NanoSeconds nodeTime = eventTime(*path, parameter.time);
    const NanoSeconds cpu = cpuTime(parameter.cpuTime);
    // Declared outside the try block so that a node that was taken but not completed can be given
    // back in the handler.
    Node* node = nullptr;
    try {
        node = takeNode();
        node->setType(Node::Method);
        node->setEntryTime(nodeTime);
        node->setMethodId(parameter.methodId);
        node->setEntryCpuTime(cpu);
        node->setSerialNo(parameter.serialNo);
        node->setEntryAllocation(parameter.allocatedBytes);
        // The attributes hold two 16-bit values: the flags in the lower half and the category in
        // the upper. 0x00030010 gives flags 0x0010 and category 3.
        node->setMethodFlags(static_cast<uint16_t>(parameter.attributes & 0xFFFF));
        node->setMethodCategory(static_cast<uint16_t>(parameter.attributes >> 16));
        if (isDebug(CorrelationDebugLogFlags::PATH_CORRELATION) && log_.isEnabled(util::Log::LOG_DEBUG)) {
            log_.logf(util::Log::LOG_DEBUG, "methodEnter%s: %s, %s, nextNodeAttachments(%s) %s",
                      suspended ? "(suspended)" : "", path->toString().c_str(), node->toString(*this).c_str(),
                      path->nextNodeAttachmentsToString().c_str(),
                      externalTimesText(parameter.time, parameter.cpuTime).c_str());
        }
    } catch (const std::exception&) {
        if (node != nullptr) releaseNode(node);
        if (mayWarn()) {
            log_.logf(util::Log::LOG_WARNING,
                      "methodEnter: HTessline(0x%016" PRIx64 ") creating Node using SerialNo(%d) failed.",
                      static_cast<uint64_t>(handle), static_cast<int>(parameter.serialNo));
        }
        path->releasePendingLinks(*this);
        path->releaseNextNodeAttachments();
        path->markAllocationFailure();
        path->refuseEnter(true);
        return true;
    }
    // The node joins the tree after the try block, so a node whose set-up failed does not become
    // part of it.
    path->addMethodNode(*this, *node);
    path->setCurrentNodeStartMicros(nanosToMicros(nodeTime));
    // The suspension begins at the very time and CPU time of the entry, so no running time lies
    // between them.
    if (suspended) (void)node->startSuspension(nodeTime, cpu);
    // With aggregation rules the mark waits for the exit, which always sets it.
    if (!isNodeAggregationOn()) node->setStateMarks(Node::STATE_CONTENT_CHANGED);
    return true;
}

// Closes the current node. Its serial number must match the one given at the enter, otherwise the
// tree stays unchanged and the result is false.
bool Correlation::methodExitInternal(HTessline handle, const MethodNodeParameter& parameter, bool byException) {
    bool result;
    SubPathAccess access(false);
    SubPath* path = methodEventPath(handle, access, "methodExit", exceptionText(byException), result);
    if (path == nullptr) return result;
    if (!path->isStarted()) {
        if (mayWarn()) {
            log_.logf(util::Log::LOG_WARNING, "methodExit: %s, was not started %s", path->toString().c_str(),
                      exceptionText(byException));
        }
        return false;
    }
    // Has to come before the serial number check. If enter 1 was accepted and enter 2 refused, the
    // current node is still 1: exit 2 is used up here, and exit 1 then closes the node.
    if (path->takeRefusedEnter()) return true;
    Node* current = path->getCurrentNode();
    if (current == nullptr || current->getDepth() == 0xFFFF) {
        if (mayWarn()) {
            log_.logf(util::Log::LOG_WARNING, "methodExit: %s no methodEnter was called %s", path->toString().c_str(),
                      exceptionText(byException));
        }
        return false;
    }
    if (parameter.serialNo != current->getSerialNo()) {
        if (mayWarn()) {
            log_.logf(util::Log::LOG_WARNING,
                      "methodExit: %s, was called with SerialNo(%d) which should be SerialNo(%d),%s Current %s",
                      path->toString().c_str(), static_cast<int>(parameter.serialNo),
                      static_cast<int>(current->getSerialNo()), exceptionText(byException),
                      current->toString(*this).c_str());
        }
        return false;
    }
    // Placed after the checks, so a rejected exit does not move the path's last event.
    const NanoSeconds nodeTime = eventTime(*path, parameter.time);
    Node* parent = nullptr;
    // Also fills in the parent, which stays null when the outermost node is closed.
    Node* closed = path->popNode(*this, parent, parameter.serialNo, byException);
    // No node to close is expected on a truncated path alone, which the assertion states. The
    // attachments meant for a next node are dropped.
    if (closed == nullptr) {
        path->releaseNextNodeAttachments();
        KESTROVA_ASSERT_TEXT(path->isTruncated(), "path->isTruncated()");
        return true;
    }
    const NanoSeconds cpu = cpuTime(parameter.cpuTime);
    closed->addAllocationSince(parameter.allocatedBytes);
    try {
        closed->calculateNodeData(*this, parent, nodeTime, cpu);
    } catch (const std::exception& error) {
        // The entry time is always set by methodEnter; a node without one keeps its times.
        if (mayWarn()) log_.logf(util::Log::LOG_WARNING, "methodExit: %s, %s", path->toString().c_str(), error.what());
    }
    if (isDebug(CorrelationDebugLogFlags::PATH_CORRELATION) && log_.isEnabled(util::Log::LOG_DEBUG)) {
        log_.logf(util::Log::LOG_DEBUG, "%s: %s, %s %s", byException ? "methodException" : "methodExit",
                  path->toString().c_str(), closed->toString(*this).c_str(),
                  externalTimesText(parameter.time, parameter.cpuTime).c_str());
    }
    // Marked after the times and allocations are worked out, so the change mark stands for the
    // final values.
    closed->setStateMarks(Node::STATE_CONTENT_CHANGED);
    closed->setExited(true);
    if (parent == nullptr && isDebug(CorrelationDebugLogFlags::WARNINGS_CORRELATION) && !isClassicLinkMode() &&
        path->isRoot() && closed->getAttachmentCount() == 0) {
        KESTROVA_LOGF(&log_, util::Log::LOG_WARNING,
                      "Root-path(s) with missing attachment on Root-node detected. First %s %s",
                      path->toString().c_str(), closed->toString(*this).c_str());
    }
    return true;
}

bool Correlation::methodSuspend(HTessline handle, const MethodNodeParameter& parameter) {
    return suspendOrResume(handle, parameter, false);
}

bool Correlation::methodResume(HTessline handle, const MethodNodeParameter& parameter) {
    return suspendOrResume(handle, parameter, true);
}

// The two operations share their checks and part at the end. A serial number other than that of
// the current node is refused without a log line, so just the innermost open method can be
// suspended or resumed.
bool Correlation::suspendOrResume(HTessline handle, const MethodNodeParameter& parameter, bool resume) {
    const char* operation = resume ? "methodResume" : "methodSuspend";
    bool result;
    SubPathAccess access(false);
    SubPath* path = methodEventPath(handle, access, operation, nullptr, result);
    if (path == nullptr) return result;
    if (!path->isStarted()) {
        if (mayWarn())
            log_.logf(util::Log::LOG_WARNING, "%s: %s, was not started", operation, path->toString().c_str());
        return false;
    }
    Node* current = path->getCurrentNode();
    if (current == nullptr || current->getSerialNo() != parameter.serialNo) return false;
    const NanoSeconds nodeTime = eventTime(*path, parameter.time);
    if (isDebug(CorrelationDebugLogFlags::PATH_CORRELATION) && log_.isEnabled(util::Log::LOG_DEBUG)) {
        log_.logf(util::Log::LOG_DEBUG, "%s: %s, %s, nextNodeAttachments(%s) %s", operation, path->toString().c_str(),
                  current->toString(*this).c_str(), path->nextNodeAttachmentsToString().c_str(),
                  externalTimesText(parameter.time, parameter.cpuTime).c_str());
    }
    if (!resume) {
        // Books what was allocated up to the suspension, before the node stops counting.
        current->addAllocationSince(parameter.allocatedBytes);
        return current->startSuspension(nodeTime, cpuTime(parameter.cpuTime));
    }
    // Sets a new starting point, so that bytes allocated during the suspension are not charged to
    // the method. With entry at 100, suspend at 150, resume at 400 and exit at 420, the parts are
    // 50 and 20. A negative count means no value and keeps the old starting point.
    if (parameter.allocatedBytes >= 0) current->setEntryAllocation(parameter.allocatedBytes);
    return current->endSuspension(nodeTime, cpuTime(parameter.cpuTime));
}

}  // namespace correlation
