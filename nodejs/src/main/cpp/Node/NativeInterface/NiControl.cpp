/*
 * Hands work over to the JavaScript thread and keeps the call trace. Producers leave a
 * configuration text, a heap-dump request or class-data requests in fields guarded by one lock,
 * then signal a libuv async handle; the loop later runs the pending work, calling the JavaScript
 * callbacks without holding the lock. Separately, native calls append JSON entries to one shared
 * stream, which is sent to the trace callback and rewound when the outermost call ends. Everything
 * hangs on the current control, which must be created first and may be null at any later look-up.
 */
#include "Node/NativeInterface/NiControl.h"

#include <memory>
#include <sstream>
#include <stdexcept>

#include "Node/NativeInterface/NiParam.h"
#include "Node/NativeInterface/NiUtil.h"
#include "Node/NativeInterface/V8HeapDump.h"
#include "Node/NodeAgent.h"
#include "Node/module/NodeClassDataRequest.h"
#include "util/FormatString.h"
#include "util/HeapDumpRequest.h"
#include "util/LockGuard.h"
#include "util/Log.h"

namespace Node {
namespace NativeInterface {

// Null before create() and after release(), so code that loads it must test the pointer before
// use.
std::atomic<NiControl*> NiControl::current{nullptr};

namespace {

// One stream for the whole process, rewound (not cleared) after every flush.
std::ostringstream& callTraceStream() {
    // Deliberately never deleted: entries can still be written while static objects are being
    // destroyed.
    static std::ostringstream* stream = new std::ostringstream();
    return *stream;
}

// Position 0 means nothing was written since the last rewind. A stream that cannot tell its
// position reports -1, which counts as the start too.
bool atStart(std::ostringstream& stream) {
    const std::streampos position = stream.tellp();
    return position == std::streampos(0) || position == std::streampos(-1);
}

void logAt(int level, const std::string& text) {
    util::Log* log = getAgentLog();
    if (log != nullptr && log->isEnabled(level)) log->log(level, text.c_str());
}

}  // namespace

// The result is null while the control is missing or disabled, or without an agent, so callers
// test it before logging. Shutdown is not tested here: the log stays available while the agent
// shuts down.
util::Log* getAgentLog() {
    if (!isAgentReachable()) return nullptr;
    NodeAgent* agent = NodeAgent::getInstance();
    return agent != nullptr ? agent->getLog() : nullptr;
}

bool isAgentReachable() {
    NiControl* control = NiControl::getInstance();
    return control != nullptr && control->isEnabled() && NodeAgent::getInstance() != nullptr;
}

// Stricter than isAgentReachable(): an agent that is shutting down can still log but takes no more
// tracing.
bool isTracingAllowed() {
    if (!isAgentReachable()) return false;
    NodeAgent* agent = NodeAgent::getInstance();
    return agent != nullptr && !agent->isShuttingDown();
}

correlation::Correlation* tracingEngine() {
    // Same test as isTracingAllowed(), with one look-up of the agent per traced call.
    NiControl* control = NiControl::getInstance();
    if (control == nullptr || !control->isEnabled()) return nullptr;
    NodeAgent* agent = NodeAgent::getInstance();
    if (agent == nullptr || agent->isShuttingDown()) return nullptr;
    return &agent->requireCorrelation();
}

NiControl::NiControl(v8::Local<v8::Function> configurationCallback, v8::Local<v8::Function> classDataCallback)
    : enabled_(true), traceEnabled_(false), asyncHandle_(new uv_async_t()) {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    if (!configurationCallback.IsEmpty()) configurationCallback_.Reset(isolate, configurationCallback);
    if (!classDataCallback.IsEmpty()) classDataCallback_.Reset(isolate, classDataCallback);
    // uv_async_init is not thread-safe, so the control has to be constructed on the thread that
    // runs the default loop.
    const int result = uv_async_init(uv_default_loop(), asyncHandle_, &NiControl::onAsync);
    if (result != 0) {
        // The destructor does not run when the constructor throws, so the handle is freed here. A
        // plain delete is right because libuv did not take the handle over.
        delete asyncHandle_;
        asyncHandle_ = nullptr;
        throw std::runtime_error(util::formatString("uv_async_init failed with %d", result));
    }
    // The control never keeps the event loop alive.
    uv_unref(reinterpret_cast<uv_handle_t*>(asyncHandle_));
}

// uv_close finishes later, on a following turn of the loop, and libuv uses the handle until then.
// That is why the handle is a separate heap object, freed in the close callback and not together
// with the control.
NiControl::~NiControl() {
    if (asyncHandle_ != nullptr) {
        uv_close(reinterpret_cast<uv_handle_t*>(asyncHandle_),
                 [](uv_handle_t* handle) { delete reinterpret_cast<uv_async_t*>(handle); });
    }
}

// An existing control is kept and the new callbacks are ignored. If the constructor throws,
// current stays null; otherwise the release store publishes the control only once it is fully
// built.
void NiControl::create(v8::Local<v8::Function> configurationCallback, v8::Local<v8::Function> classDataCallback) {
    if (getInstance() != nullptr) return;
    std::unique_ptr<NiControl> control(new NiControl(configurationCallback, classDataCallback));
    current.store(control.release(), std::memory_order_release);
}

// Only clears the pointer. The object is not deleted here, so a thread that loaded it just before
// can still use it.
void NiControl::release() { current.store(nullptr, std::memory_order_release); }

void NiControl::setEnabled(bool enabled) {
    NiControl* control = getInstance();
    if (control != nullptr) control->enabled_.store(enabled, std::memory_order_release);
}

// An empty callback switches tracing off. The flag and the callback change together, so
// flushCallTrace() can fetch the callback without testing it when the flag is set.
void NiControl::setTraceCallback(v8::Local<v8::Function> callback) {
    NiControl* control = getInstance();
    if (control == nullptr) return;
    control->traceCallback_.Reset();
    if (!callback.IsEmpty()) control->traceCallback_.Reset(v8::Isolate::GetCurrent(), callback);
    control->traceEnabled_ = !callback.IsEmpty();
}

bool NiControl::isTracing() {
    NiControl* control = getInstance();
    return control != nullptr && control->traceEnabled_;
}

// Only the newest text counts: if "a" and then "b" are posted before the loop wakes, the callback
// runs once, with "b". An empty text replaces a pending one and is itself not delivered, as empty
// stands for nothing pending.
void NiControl::postConfigurationUpdate(const std::string& text) {
    {
        util::LockGuard guard(lock_);
        pendingConfiguration_ = text;
    }
    wakeUp();
}

void NiControl::requestHeapDump(const boost::shared_ptr<util::HeapDumpRequest>& request) {
    boost::shared_ptr<util::HeapDumpRequest> replaced;
    {
        util::LockGuard guard(lock_);
        // Swapping first leaves the field null, so the assignment below cannot drop the last
        // reference to an older request under the lock.
        replaced.swap(pendingHeapDump_);
        pendingHeapDump_ = request;
    }
    // An earlier request that was not taken is released here, outside the lock.
    replaced.reset();
    wakeUp();
}

// Unlike the other two kinds, these requests queue up instead of replacing each other. When the
// queue is full the request is not taken, nobody is woken and the caller gets false.
bool NiControl::enqueueClassDataRequest(const std::shared_ptr<module::NodeClassDataRequest>& request) {
    {
        util::LockGuard guard(lock_);
        if (classDataRequests_.size() >= MAX_CLASS_DATA_REQUESTS) return false;
        classDataRequests_.push_back(request);
    }
    wakeUp();
    return true;
}

// uv_async_send may be called from any thread. Several sends before the loop turns can merge into
// a single onAsync call, so the receiving side has to take everything pending and not one item per
// signal.
void NiControl::wakeUp() {
    const int result = uv_async_send(asyncHandle_);
    if (result != 0) logAt(util::Log::LOG_WARNING, "NiControl: uv_async_send with " + std::to_string(result));
}

void NiControl::onAsync(uv_async_t*) {
    // The current control serves, not the handle's owner: a released control
    // delivers nothing more.
    NiControl* control = getInstance();
    if (control != nullptr) control->processPending();
}

// Each step contains its own failures, so a configuration that cannot be delivered does not hold
// back the heap dump or the class-data requests, and no standard exception from them unwinds into
// libuv.
void NiControl::processPending() {
    try {
        deliverConfigurationUpdate();
    } catch (const std::exception& error) {
        logAt(util::Log::LOG_WARNING, std::string("NiControl: configuration update not delivered: ") + error.what());
    }
    runHeapDump();
    serveClassDataRequests();
}

void NiControl::deliverConfigurationUpdate() {
    // Without a callback the text stays pending rather than being taken and lost.
    if (configurationCallback_.IsEmpty()) return;
    std::string text;
    {
        util::LockGuard guard(lock_);
        if (pendingConfiguration_.empty()) return;
        // The text is taken under the lock but delivered after it is released, so the callback may
        // lead to a new post without deadlock. A delivery that fails is not repeated, since the
        // text has already left the field.
        text.swap(pendingConfiguration_);
    }
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    v8::HandleScope scope(isolate);
    callWithGlobalReceiver(configurationCallback_.Get(isolate), NiUtil::marshall(text), "configuration callback");
}

// The snapshot is written on the JavaScript thread, which runs no script meanwhile. The request is
// moved out under the lock, so a new one can be posted while this one is being written.
void NiControl::runHeapDump() {
    boost::shared_ptr<util::HeapDumpRequest> request;
    {
        util::LockGuard guard(lock_);
        request.swap(pendingHeapDump_);
    }
    if (!request) return;
    try {
        V8HeapDump::writeHeapSnapshot(request);
        request->done();
    } catch (const std::exception& error) {
        logAt(util::Log::LOG_INFO, std::string("failed to create v8 heap dump: ") + error.what());
        request->failed(error.what());
    }
}

// Takes the oldest request and holds the lock only for that, so producers can enqueue while a
// request is served. Null means the queue is empty and ends the caller's loop.
std::shared_ptr<module::NodeClassDataRequest> NiControl::popClassDataRequest() {
    util::LockGuard guard(lock_);
    if (classDataRequests_.empty()) return nullptr;
    std::shared_ptr<module::NodeClassDataRequest> request = std::move(classDataRequests_.front());
    classDataRequests_.pop_front();
    return request;
}

void NiControl::serveClassDataRequests() {
    NiControl* control = getInstance();
    // While disabled or without an agent, requests stay in the queue until a later wake-up.
    if (control == nullptr || !control->isEnabled() || NodeAgent::getInstance() == nullptr) return;
    while (std::shared_ptr<module::NodeClassDataRequest> request = popClassDataRequest()) {
        // A request that fails (no message buffers, no upload thread) does not stop the next.
        try {
            // A refused file goes through the same call, with false, so the request itself handles
            // both answers.
            request->createFileUploadJob(control->isClassDataWanted(request->getPath()));
        } catch (const std::exception& error) {
            logAt(util::Log::LOG_WARNING, std::string("class-data request not served: ") + error.what());
        }
    }
}

// Without a callback every file is refused. Otherwise any truthy answer accepts: 1 or "yes" counts
// as true, while undefined, 0 or an empty string refuses.
bool NiControl::isClassDataWanted(const std::string& path) {
    if (classDataCallback_.IsEmpty()) return false;
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    v8::HandleScope scope(isolate);
    // A throwing callback or a path V8 cannot take refuses the file; the next
    // request is still served.
    v8::TryCatch tryCatch(isolate);
    try {
        v8::Local<v8::Value> arguments[] = {NiUtil::marshall(path)};
        v8::Local<v8::Value> answer;
        if (classDataCallback_.Get(isolate)
                ->Call(isolate->GetCurrentContext(), v8::Undefined(isolate), 1, arguments)
                .ToLocal(&answer)) {
            return answer->BooleanValue(isolate);
        }
        if (tryCatch.HasCaught()) {
            NiUtil::Utf8Value message(tryCatch.Exception());
            logAt(util::Log::LOG_WARNING, "class-data callback threw: " + message.str());
        }
    } catch (const std::exception& error) {
        logAt(util::Log::LOG_WARNING, std::string("class-data request not asked: ") + error.what());
    }
    return false;
}

// The callback's return value is dropped. The caller must have a HandleScope open, because the
// handles made here live in it.
void NiControl::callWithGlobalReceiver(v8::Local<v8::Function> callback, v8::Local<v8::Value> argument,
                                       const char* what) {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    // A throwing callback must not end the process: it is logged and dropped.
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::Value> arguments[] = {argument};
    if (callback->Call(context, context->Global(), 1, arguments).IsEmpty() && tryCatch.HasCaught()) {
        NiUtil::Utf8Value message(tryCatch.Exception());
        logAt(util::Log::LOG_WARNING, std::string(what) + " threw: " + message.str());
    }
}

// Opens an entry and leaves its value string open; the caller writes the value, then calls
// traceEntryEnd(). For index 0 and type "T" on a fresh stream this yields
// [{"paramIndex":0,"paramTypeName":"Parameter","valueType":"T","value":" and traceEntryEnd() adds
// the closing quote and brace. Index -1 stands for the receiver and -2 for the result; neither
// gets a paramIndex.
std::ostream& NiControl::traceEntryStart(int index, const char* typeName) {
    std::ostringstream& stream = callTraceStream();
    stream << (atStart(stream) ? "[{" : ",{");
    if (index >= 0) stream << "\"paramIndex\":" << index << ',';
    const char* role = index == -2 ? "ReturnValue" : index == -1 ? "ThisObject" : "Parameter";
    stream << "\"paramTypeName\":\"" << role << "\",\"valueType\":\"" << typeName << "\",\"value\":\"";
    return stream;
}

void NiControl::traceEntryEnd() { callTraceStream() << "\"}"; }

void NiControl::traceParameter(int index, const NiInternal::NiParamBase& parameter) {
    parameter.writeValue(traceEntryStart(index, parameter.typeName()));
    traceEntryEnd();
}

void NiControl::flushCallTrace() {
    NiControl* control = getInstance();
    if (control == nullptr || !control->traceEnabled_) return;
    std::ostringstream& stream = callTraceStream();
    // A call that recorded no entry still reports, as the empty array [].
    if (atStart(stream)) stream << '[';
    stream << ']' << '\0';
    // The NUL keeps text of earlier, longer traces behind the position out.
    const std::string text = stream.str();
    // Rewinding before the callback matters: native calls made inside it write to this same stream
    // and must begin a new array. The text sent was already copied.
    stream.seekp(0);
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    v8::HandleScope scope(isolate);
    callWithGlobalReceiver(control->traceCallback_.Get(isolate), NiUtil::marshall(text.c_str()), "call-trace callback");
}

}  // namespace NativeInterface
}  // namespace Node
