/*
 * Reports garbage collections and periodic memory figures to the metrics processor. Once enabled,
 * V8 calls one function before and one after a collection; both pass on the wall-clock and CPU
 * time, and the second adds the heap still in use. The periodic snapshot refreshes the per-space
 * figures and hands them over with JavaScript's totals. The processor is looked up anew at each
 * event, so no pointer to it is kept, and events are dropped while the agent is unreachable.
 */
#include "Node/runtime/GcMonitor.h"

#include <apr_time.h>

#include "Node/MetricsProcessor.h"
#include "Node/NativeInterface/NiControl.h"
#include "Node/NodeAgent.h"
#include "util/Log.h"
#include "util/OsApi.h"
#include "util/osapi/IProcess.h"

namespace Node {

namespace {

MetricsProcessor* reachableProcessor() {
    if (!NativeInterface::isAgentReachable()) return nullptr;
    NodeAgent* agent = NodeAgent::getInstance();
    return agent != nullptr ? agent->getMetricsProcessor() : nullptr;
}

// The process's CPU time in nanoseconds; 0 (unknown) without a Node agent.
std::int64_t processCpuNanos() {
    NodeAgent* agent = NodeAgent::getInstance();
    if (agent == nullptr) return 0;
    // The local shared pointer keeps the OsApi alive while the raw process pointer taken from it
    // is used.
    boost::shared_ptr<util::OsApi> osApi = agent->getOsApi();
    util::osapi::IProcess* process = osApi ? osApi->getProcess() : nullptr;
    return process != nullptr ? static_cast<std::int64_t>(process->getCpuTime()) : 0;
}

}  // namespace

GcMonitor& GcMonitor::instance() {
    // Never freed: a collection during the process's exit may still call back.
    static GcMonitor* monitor = new GcMonitor();
    return *monitor;
}

void GcMonitor::setEnabled(bool enabled) {
    // Without this test a repeated enable would register the same callbacks with V8 again.
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    // The isolate is not remembered, so switching off must happen on the thread and isolate that
    // switched on; otherwise the callbacks would stay installed.
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    if (enabled) {
        // The type mask covers the short young-generation collections as well as the full ones, so
        // the callbacks run often and should stay cheap.
        isolate->AddGCPrologueCallback(&GcMonitor::onGcStartCallback, v8::kGCTypeAll);
        isolate->AddGCEpilogueCallback(&GcMonitor::onGcEndCallback, v8::kGCTypeAll);
    } else {
        isolate->RemoveGCPrologueCallback(&GcMonitor::onGcStartCallback);
        isolate->RemoveGCEpilogueCallback(&GcMonitor::onGcEndCallback);
    }
}

void GcMonitor::onGcStartCallback(v8::Isolate*, v8::GCType, v8::GCCallbackFlags) {
    try {
        MetricsProcessor* processor = reachableProcessor();
        if (processor == nullptr) return;
        // The two times differ in unit: apr_time_now gives microseconds since 1970, while the CPU
        // time is in nanoseconds.
        processor->gcMetrics().onGcStart(static_cast<std::uint64_t>(apr_time_now()), processCpuNanos());
    } catch (const std::exception& error) {
        KESTROVA_LOGF(NativeInterface::getAgentLog(), util::Log::LOG_WARNING, "GcMonitor::onGcStartCallback: %s",
                      error.what());
    } catch (...) {
        // nothing may leave a V8 callback
    }
}

void GcMonitor::onGcEndCallback(v8::Isolate* isolate, v8::GCType, v8::GCCallbackFlags) {
    try {
        MetricsProcessor* processor = reachableProcessor();
        // Reachability is asked separately at the start and the end, so one of the two reports can
        // be missing for a collection.
        if (processor == nullptr) return;
        v8::HeapStatistics statistics;
        // Read in the epilogue, so the used size is what remains after the collection.
        isolate->GetHeapStatistics(&statistics);
        processor->gcMetrics().onGcEnd(static_cast<std::uint64_t>(apr_time_now()), processCpuNanos(),
                                       statistics.used_heap_size());
    } catch (const std::exception& error) {
        KESTROVA_LOGF(NativeInterface::getAgentLog(), util::Log::LOG_WARNING, "GcMonitor::onGcEndCallback: %s",
                      error.what());
    } catch (...) {
        // nothing may leave a V8 callback
    }
}

void GcMonitor::onPeriodicMemorySnapshot(std::uint64_t heapTotal, std::uint64_t heapUsed, std::uint64_t rss) {
    try {
        MetricsProcessor* processor = reachableProcessor();
        if (processor == nullptr) return;
        // Must come before the hand-over, which would otherwise pass the spaces of the previous
        // snapshot. While the agent is unreachable the spaces are not refreshed at all.
        collectHeapSpaces();
        processor->memMetrics().addPeriodicValues(heapTotal, heapUsed, rss, heapSpaces_);
    } catch (const std::exception& error) {
        KESTROVA_LOGF(NativeInterface::getAgentLog(), util::Log::LOG_WARNING, "GcMonitor::onPeriodicMemorySnapshot: %s",
                      error.what());
    } catch (...) {
        // nothing may reach the JavaScript caller
    }
}

void GcMonitor::collectHeapSpaces() {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    if (isolate == nullptr) return;
    const std::size_t count = isolate->NumberOfHeapSpaces();
    for (std::size_t index = 0; index < count; ++index) {
        v8::HeapSpaceStatistics statistics;
        // A space that V8 cannot describe is skipped; figures stored for it earlier stay in the
        // map unchanged.
        if (!isolate->GetHeapSpaceStatistics(&statistics, index) || statistics.space_name() == nullptr) continue;
        // The map is never cleared here: a space gets its entry when first seen, and later
        // snapshots overwrite the figures in it.
        MemMetrics::SpaceFigures& figures = heapSpaces_[internalizer_(statistics.space_name())];
        figures.size = statistics.space_size();
        figures.used = statistics.space_used_size();
    }
}

}  // namespace Node
