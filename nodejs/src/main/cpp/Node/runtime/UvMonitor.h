// Watches the host's default libuv loop without keeping it alive: prepare and
// check handles see every loop iteration and the active handles, a 200 ms
// timer sees how late the loop turns, and at most one probe at a time (at
// least 200 ms apart) measures the thread pool's queueing latency. What it
// sees goes into the Node metrics processor's event-loop group. One per
// process, never freed (its handles stay registered until the process ends);
// JavaScript (loop) thread only, except the probe's work callback, which
// touches nothing but the monitor's own start time.
#pragma once

#include <uv.h>

#include <atomic>
#include <cstdint>

namespace Node {

class UvMetrics;

class UvMonitor {
public:
    static UvMonitor& instance();

    // Registers the handles on the default loop once; later calls do nothing.
    void start();
    // While off every callback returns at once.
    void setEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_release); }
    bool isEnabled() const { return enabled_.load(std::memory_order_acquire); }
    bool isStarted() const { return started_; }
    // The handle belongs to this monitor.
    bool owns(const uv_handle_t* handle) const;

private:
    UvMonitor() = default;

    // The event-loop group when the monitor is on and the agent reachable.
    UvMetrics* target() const;
    void probe(std::uint64_t nowNs);

    static void onPrepare(uv_prepare_t* handle);
    static void onCheck(uv_check_t* handle);
    static void onTimer(uv_timer_t* handle);
    static void onWork(uv_work_t* request);
    static void onWorkDone(uv_work_t* request, int status);

    std::atomic<bool> enabled_{false};
    bool started_ = false;
    bool workPending_ = false;
    std::uint64_t lastWorkQueuedNs_ = 0;
    // Written by the pool thread, read back on the loop thread.
    std::atomic<std::uint64_t> workStartedNs_{0};
    uv_prepare_t prepare_;
    uv_check_t check_;
    uv_timer_t timer_;
    uv_work_t work_;
};

}  // namespace Node
