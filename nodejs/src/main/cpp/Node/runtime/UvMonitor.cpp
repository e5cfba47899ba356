#include "Node/runtime/UvMonitor.h"

#include "Node/MetricsProcessor.h"
#include "Node/NativeInterface/NiControl.h"
#include "Node/NodeAgent.h"
#include "Node/UvMetrics.h"
#include "util/Log.h"

namespace Node {

namespace {

const std::uint64_t TIMER_MILLIS = UvMetrics::TIMER_INTERVAL_NS / 1000000;

// Nothing may leave a libuv callback.
template <typename Body>
void guarded(Body body) {
    try {
        body();
    } catch (...) {
        // the figure of this callback is lost; the loop goes on
    }
}

}  // namespace

UvMonitor& UvMonitor::instance() {
    // Never freed: libuv keeps pointers to the handles until the process ends.
    static UvMonitor* monitor = new UvMonitor();
    return *monitor;
}

void UvMonitor::start() {
    if (started_) return;
    started_ = true;
    uv_loop_t* loop = uv_default_loop();
    uv_prepare_init(loop, &prepare_);
    uv_prepare_start(&prepare_, &UvMonitor::onPrepare);
    uv_unref(reinterpret_cast<uv_handle_t*>(&prepare_));
    uv_check_init(loop, &check_);
    uv_check_start(&check_, &UvMonitor::onCheck);
    uv_unref(reinterpret_cast<uv_handle_t*>(&check_));
    uv_timer_init(loop, &timer_);
    uv_timer_start(&timer_, &UvMonitor::onTimer, TIMER_MILLIS, TIMER_MILLIS);
    uv_unref(reinterpret_cast<uv_handle_t*>(&timer_));
}

bool UvMonitor::owns(const uv_handle_t* handle) const {
    return handle == reinterpret_cast<const uv_handle_t*>(&prepare_) ||
           handle == reinterpret_cast<const uv_handle_t*>(&check_) ||
           handle == reinterpret_cast<const uv_handle_t*>(&timer_);
}

UvMetrics* UvMonitor::target() const {
    if (!isEnabled() || !NativeInterface::isAgentReachable()) return nullptr;
    NodeAgent* agent = NodeAgent::getInstance();
    MetricsProcessor* processor = agent != nullptr ? agent->getMetricsProcessor() : nullptr;
    return processor != nullptr ? &processor->uvMetrics() : nullptr;
}

// All times come from libuv's monotonic clock, which any thread may read
// without reaching an agent object.
void UvMonitor::onPrepare(uv_prepare_t*) {
    guarded([] {
        UvMonitor& monitor = instance();
        UvMetrics* metrics = monitor.target();
        if (metrics == nullptr) return;
        const std::uint64_t now = uv_hrtime();
        metrics->onLoopIteration(now);
        monitor.probe(now);
    });
}

void UvMonitor::probe(std::uint64_t nowNs) {
    if (workPending_ || nowNs - lastWorkQueuedNs_ <= UvMetrics::TIMER_INTERVAL_NS) return;
    lastWorkQueuedNs_ = nowNs;
    if (uv_queue_work(uv_default_loop(), &work_, &UvMonitor::onWork, &UvMonitor::onWorkDone) == 0) {
        workPending_ = true;
        return;
    }
    NodeAgent* agent = NodeAgent::getInstance();
    KESTROVA_LOGF(agent != nullptr ? agent->getLog() : nullptr, util::Log::LOG_WARNING,
                  "UvMonitor: scheduling work item failed. Threadpool may be exhausted.");
}

void UvMonitor::onCheck(uv_check_t*) {
    guarded([] {
        UvMetrics* metrics = instance().target();
        if (metrics != nullptr) metrics->onActiveHandles(uv_default_loop()->active_handles);
    });
}

void UvMonitor::onTimer(uv_timer_t*) {
    guarded([] {
        UvMetrics* metrics = instance().target();
        if (metrics != nullptr) metrics->onTimerTick(uv_hrtime());
    });
}

void UvMonitor::onWork(uv_work_t*) { instance().workStartedNs_.store(uv_hrtime(), std::memory_order_release); }

// The probe's latency is booked here, on the loop thread, so that the pool
// thread never holds an agent object that a shutdown could free under it.
void UvMonitor::onWorkDone(uv_work_t*, int) {
    UvMonitor& monitor = instance();
    // Cleared also while off, so that a later agent probes again.
    monitor.workPending_ = false;
    guarded([&monitor] {
        UvMetrics* metrics = monitor.target();
        if (metrics == nullptr) return;
        metrics->onWorkQueued(monitor.lastWorkQueuedNs_);
        metrics->onWorkStarted(monitor.workStartedNs_.load(std::memory_order_acquire));
    });
}

}  // namespace Node
