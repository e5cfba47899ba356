// Times every garbage collection of the JavaScript isolate through V8's
// prologue and epilogue callbacks, and takes the periodic heap-space snapshot
// that goes with JavaScript's memory figures; both feed the Node metrics
// processor's groups. One per process, never freed; JavaScript thread only.
#pragma once

#include <v8.h>

#include <cstdint>

#include "Node/MemMetrics.h"
#include "utilities/StringInternalizer.h"

namespace Node {

class GcMonitor {
public:
    static GcMonitor& instance();

    // Installs (on) or removes (off) the callbacks on the calling thread's
    // isolate; nothing when the state is already the one asked for.
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }

    // JavaScript's three memory figures with a fresh heap-space snapshot, into
    // the heap group; nothing while the agent is unreachable. Never throws.
    void onPeriodicMemorySnapshot(std::uint64_t heapTotal, std::uint64_t heapUsed, std::uint64_t rss);
    // Refreshes the snapshot from the current isolate.
    void collectHeapSpaces();
    const MemMetrics::HeapSpaces& getHeapSpaces() const { return heapSpaces_; }

private:
    GcMonitor() = default;

    static void onGcStartCallback(v8::Isolate* isolate, v8::GCType type, v8::GCCallbackFlags flags);
    static void onGcEndCallback(v8::Isolate* isolate, v8::GCType type, v8::GCCallbackFlags flags);

    bool enabled_ = false;
    MemMetrics::HeapSpaces heapSpaces_;
    StringInternalizer internalizer_;
};

}  // namespace Node
