/*
 * Keeps a single V8 profiler and translates its profile nodes into names, tick counts and method
 * ids. Starting creates the profiler on demand, stopping hands the finished profile to the caller,
 * and dispose ends both. The conversion walks the profile through V8ProfileTreeNode views, which
 * point into the profile and are valid only until deleteProfile. Resolving a node also registers
 * its method with the agent, so that the id in a packet can be looked up.
 */
#include "Node/runtime/CpuProfiler.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "Node/NativeInterface/NiControl.h"
#include "Node/NodeAgent.h"
#include "Node/NodeMethodDescriptor.h"
#include "instrumentation/core/IMethodRegistry.h"
#include "util/Log.h"

namespace Node {
namespace CpuProfiler {

namespace {

const char* const PROFILE_TITLE = "qv-node-agent-cpu-profile";
const char* const SERVICE_MARKER = "corvalineOnServiceExecutionIndicator";
const std::size_t SERVICE_MARKER_LENGTH = std::strlen(SERVICE_MARKER);
const int MAX_LINE_TICKS = 1023;
const int STACK_BUFFER_SIZE = 1024;

v8::CpuProfiler* profiler = nullptr;
// Limits the warning in sumLineTicks to one per process.
std::atomic<bool> lineTicksLimitReported{false};

// A string as UTF-8, invalid sequences replaced; short ones through the stack.
std::string utf8Of(v8::Local<v8::String> text) {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    if (text.IsEmpty()) return std::string();
    // Length counts UTF-16 units, and a unit takes at most 3 bytes in UTF-8. A text of 341 units
    // needs 1024 bytes and still fits the stack buffer; 342 units need 1027 and go to the heap.
    const int needed = text->Length() * 3 + 1;
    char stackBuffer[STACK_BUFFER_SIZE];
    std::vector<char> heapBuffer;
    char* buffer = stackBuffer;
    if (needed > STACK_BUFFER_SIZE) {
        heapBuffer.resize(static_cast<std::size_t>(needed));
        buffer = heapBuffer.data();
    }
    // No terminator is written, so the string must be built from the returned byte count.
    const int written = text->WriteUtf8(isolate, buffer, needed, nullptr,
                                        v8::String::NO_NULL_TERMINATION | v8::String::REPLACE_INVALID_UTF8);
    return std::string(buffer, static_cast<std::size_t>(written));
}

bool endsWith(const std::string& text, const char* suffix, std::size_t length) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

}  // namespace

void startProfiling(std::uint32_t intervalMicros) {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    if (profiler == nullptr) profiler = v8::CpuProfiler::New(isolate);
    // V8 accepts a new interval only while no profile is being recorded, so this must come before
    // StartProfiling.
    if (intervalMicros > 0) profiler->SetSamplingInterval(static_cast<int>(intervalMicros));
    // With false, V8 records no list of single samples, only the call tree with its hit counts,
    // which is what the conversion reads.
    profiler->StartProfiling(getProfileTitle(), false);
}

// The caller owns the returned profile and releases it with deleteProfile. The title must equal
// the one used at the start, as V8 finds the profile by it.
v8::CpuProfile* stopProfiling() {
    if (profiler == nullptr) return nullptr;
    return profiler->StopProfiling(getProfileTitle());
}

void deleteProfile(v8::CpuProfile* profile) {
    if (profile != nullptr) profile->Delete();
}

void dispose() {
    if (profiler == nullptr) return;
    // The title is a local handle, and at shutdown no caller's scope can be relied on.
    v8::HandleScope scope(v8::Isolate::GetCurrent());
    deleteProfile(stopProfiling());
    profiler->Dispose();
    // Lets a later startProfiling create a new profiler instead of using the disposed one.
    profiler = nullptr;
}

// Returns a new local handle on each call, so the caller needs an open handle scope.
v8::Local<v8::String> getProfileTitle() {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    // Never destroyed: the isolate is gone when static destructors run.
    static v8::Global<v8::String>* title = nullptr;
    static std::once_flag once;
    std::call_once(once, [isolate]() {
        title = new v8::Global<v8::String>(isolate, v8::String::NewFromUtf8(isolate, PROFILE_TITLE).ToLocalChecked());
    });
    return title->Get(isolate);
}

std::string getFunctionName(const v8::CpuProfileNode* node) {
    std::string name = utf8Of(node->GetFunctionName());
    // The placeholder also enters the method key, so the unnamed functions of one script share one
    // method id.
    return name.empty() ? std::string("<anonymous>") : name;
}

std::int32_t sumLineTicks(const v8::CpuProfileNode* node) {
    const unsigned int count = node->GetHitLineCount();
    if (count == 0) return 0;
    // Above the limit the hit counts are not read and the number of hit lines stands in for their
    // sum. It is a lower bound, since a listed line has at least one hit: 2000 lines give 2000.
    if (count > static_cast<unsigned int>(MAX_LINE_TICKS)) {
        if (!lineTicksLimitReported.exchange(true)) {
            util::Log* log = NativeInterface::getAgentLog();
            if (log != nullptr && log->isEnabled(util::Log::LOG_WARNING)) {
                log->logf(util::Log::LOG_WARNING, "CpuProfiler: lineTicks limit exceeded: %u", count);
            }
        }
        return static_cast<std::int32_t>(count);
    }
    // Enlarged, never shrunk; JavaScript thread only.
    static std::vector<v8::CpuProfileNode::LineTick> lineTicks;
    if (lineTicks.size() < count) lineTicks.resize(count);
    if (!node->GetLineTicks(lineTicks.data(), count)) return 0;
    std::int64_t sum = 0;
    // Stops at count, not at the vector's size, because the entries behind it may be left over
    // from an earlier, larger node.
    for (unsigned int index = 0; index < count; ++index) sum += lineTicks[index].hit_count;
    // Summed in 64 bits and capped, so 3000000000 hits become 2147483647 instead of a negative
    // number.
    return sum > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(sum);
}

NodeInfo resolveNode(const v8::CpuProfileNode* node, bool filterAgentFrames) {
    NodeInfo info;
    const std::string functionName = getFunctionName(node);
    const std::string scriptName = utf8Of(node->GetScriptResourceName());
    const bool agentFrame =
        isAgentScriptPath(scriptName.c_str()) || (scriptName.empty() && functionName == "NiUemSensorContext");
    // Set before the filter returns, so that a filtered agent frame still reports the marker to
    // the conversion.
    info.serviceMarker = agentFrame && endsWith(functionName, SERVICE_MARKER, SERVICE_MARKER_LENGTH);
    // This return and the next leave methodId at its default, and nothing is registered.
    if (agentFrame && filterAgentFrames) return info;
    NativeInterface::NiControl* control = NativeInterface::NiControl::getInstance();
    NodeAgent* agent = NodeAgent::getInstance();
    if (control == nullptr || !control->isEnabled() || agent == nullptr) return info;
    instrumentation::core::IMethodRegistry& registry = agent->getMethodRegistry();
    // The key depends on the function and script names alone, so nodes for the same function in
    // different call paths get the same id.
    const std::uint64_t id = computeMethodKey(std::string(), functionName, scriptName);
    if (!registry.containsMethod(id)) {
        registry.addMethod(boost::make_shared<NodeMethodDescriptor>(id, std::string(), functionName, scriptName));
    }
    info.methodId = id;
    return info;
}

int V8ProfileTreeNode::getChildCount() const { return node_->GetChildrenCount(); }

// Builds the views of all children at the first call and returns references into the vector. It is
// not changed afterwards, so they stay valid as long as this view. The index is not checked and
// must lie between 0 and getChildCount() - 1.
const AmbientSampling::ProfileTreeNode& V8ProfileTreeNode::getChild(int index) const {
    if (children_.empty()) {
        const int count = node_->GetChildrenCount();
        children_.reserve(static_cast<std::size_t>(count));
        for (int child = 0; child < count; ++child) children_.emplace_back(node_->GetChild(child));
    }
    return children_[static_cast<std::size_t>(index)];
}

}  // namespace CpuProfiler
}  // namespace Node
