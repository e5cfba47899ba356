// The bridge between the agent's threads and the JavaScript thread, and the
// process-wide state every JavaScript-facing handler consults: the control's
// instance and its switches, the agent-log accessor and the JSON call trace.
// Created and released by NiAgent on the JavaScript thread; agent threads only
// post (configuration texts, heap dumps, class-data requests) and read the
// instance pointer and switch.
#pragma once

#include <uv.h>
#include <v8.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <ostream>
#include <string>

#include "Node/INativeInterfaceControl.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace correlation {
class Correlation;
}
namespace util {
class Log;
}

namespace Node {
namespace NativeInterface {

namespace NiInternal {
class NiParamBase;
}

class NiControl : public INativeInterfaceControl {
public:
    static constexpr std::size_t MAX_CLASS_DATA_REQUESTS = 10;

    // Creates the control when none exists (the existing one keeps its
    // callbacks). Throws std::runtime_error "uv_async_init failed with %d".
    static void create(v8::Local<v8::Function> configurationCallback, v8::Local<v8::Function> classDataCallback);
    // Forgets the instance without freeing it: its libuv handle stays
    // registered (unreferenced) until the process ends.
    static void release();
    static NiControl* getInstance() { return current.load(std::memory_order_acquire); }

    // JavaScript thread; nothing without an instance.
    static void setEnabled(bool enabled);
    static void setTraceCallback(v8::Local<v8::Function> callback);
    bool isEnabled() const { return enabled_.load(std::memory_order_acquire); }
    bool isTraceEnabled() const { return traceEnabled_; }

    void postConfigurationUpdate(const std::string& text) override;
    void requestHeapDump(const boost::shared_ptr<util::HeapDumpRequest>& request) override;
    // At most MAX_CLASS_DATA_REQUESTS wait; a request beyond is refused.
    [[nodiscard]] bool enqueueClassDataRequest(const std::shared_ptr<module::NodeClassDataRequest>& request) override;
    void wakeUp();
    // Delivers what waits; JavaScript thread. Also run directly by initialize.
    void processPending();

    // Call trace (JavaScript thread). Start an entry (index >= 0 a parameter,
    // -1 the receiver, -2 the return value), write its value text to the
    // stream returned, end it; flush at the end of an outermost call.
    // Requires: typeName is not null.
    static std::ostream& traceEntryStart(int index, const char* typeName);
    static void traceEntryEnd();
    static void traceParameter(int index, const NiInternal::NiParamBase& parameter);
    static void flushCallTrace();
    // An instance with call tracing on.
    static bool isTracing();

    ~NiControl() override;

private:
    NiControl(v8::Local<v8::Function> configurationCallback, v8::Local<v8::Function> classDataCallback);
    static void onAsync(uv_async_t* handle);
    void deliverConfigurationUpdate();
    void runHeapDump();
    void serveClassDataRequests();
    // The class-data callback's answer for the path; false when it throws.
    bool isClassDataWanted(const std::string& path);
    std::shared_ptr<module::NodeClassDataRequest> popClassDataRequest();
    static void callWithGlobalReceiver(v8::Local<v8::Function> callback, v8::Local<v8::Value> argument,
                                       const char* what);

    static std::atomic<NiControl*> current;

    std::atomic<bool> enabled_;
    bool traceEnabled_;
    uv_async_t* asyncHandle_;
    v8::Global<v8::Function> traceCallback_;
    v8::Global<v8::Function> configurationCallback_;
    v8::Global<v8::Function> classDataCallback_;
    util::SpinLock lock_;
    std::string pendingConfiguration_ KESTROVA_GUARDED_BY(lock_);
    boost::shared_ptr<util::HeapDumpRequest> pendingHeapDump_ KESTROVA_GUARDED_BY(lock_);
    std::deque<std::shared_ptr<module::NodeClassDataRequest>> classDataRequests_ KESTROVA_GUARDED_BY(lock_);
};

// The agent's log while the agent is reachable (the control exists and is on
// and the Node agent exists); null otherwise. Any thread.
util::Log* getAgentLog();
// The control exists and is on, and the Node agent exists.
bool isAgentReachable();
// Reachable, and the agent's shutdown has not begun.
bool isTracingAllowed();
// The agent's correlation engine when tracing is allowed, else null. Throws
// agent::CorrelationNotInitializedException when the agent has no engine.
correlation::Correlation* tracingEngine();
// The time argument that lets the engine take the current time itself.
constexpr std::int64_t NOW = -1;

}  // namespace NativeInterface
}  // namespace Node
