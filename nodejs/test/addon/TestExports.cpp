// Functions that only the test build of the add-on exports, so that node
// tests can reach what JavaScript cannot see yet: one sampling step of the
// Node metrics processor with the booked aggregates, the event-loop monitor's
// handles, the reported platform text, the heap-snapshot writer for a given
// file, the engine's host-name resolver (aimed at a loopback DNS stub) and the
// UEM context's browser agent counters; and
// for the benchmarks a switch of the runtime monitors and a timed step.
// JavaScript thread.
#include <arpa/inet.h>
#include <node.h>
#include <uv.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <boost/make_shared.hpp>

#include "Node/MetricsProcessor.h"
#include "Node/NativeInterface/NiParam.h"
#include "Node/NativeInterface/V8HeapDump.h"
#include "Node/NodeAgent.h"
#include "Node/UemNodeAgentContext.h"
#include "Node/runtime/GcMonitor.h"
#include "Node/runtime/UvMonitor.h"
#include "agent/PathAgent.h"
#include "agent/TimeseriesId.h"
#include "agent/metrics/IMetricsDispatcher.h"
#include "agent/metrics/TimeSeriesObject.h"
#include "correlation/Correlation.h"
#include "correlation/IHostnameResolving.h"
#include "util/EncodedTextView.h"
#include "util/HeapDumpOrigin.h"
#include "util/HeapDumpRequest.h"
#include "util/IpContainer.h"
#include "virtualization/ReportedPlatformString.h"

namespace Node {
namespace NativeInterface {

namespace {

v8::Isolate* isolate() { return v8::Isolate::GetCurrent(); }
v8::Local<v8::Context> context() { return isolate()->GetCurrentContext(); }
v8::Local<v8::String> text(const std::string& value) {
    return v8::String::NewFromUtf8(isolate(), value.c_str()).ToLocalChecked();
}
double numberArgument(const v8::FunctionCallbackInfo<v8::Value>& info, int index) {
    return info[index]->NumberValue(context()).FromMaybe(0);
}

// Adds "NAME" or "NAME:poolname" -> {count, sum, min, max} and empties the series.
void addSeries(v8::Local<v8::Object> result, const Metrics::Series& series) {
    const agent::metrics::TimeSeriesObjectKey& key = series->getKey();
    std::string name = agent::TimeseriesId::toString(key.getMetricId());
    if (const agent::metrics::DimensionValue* pool = key.getDimensions().find("poolname")) {
        name += ":" + pool->value;
    }
    const agent::metrics::AggregatedValue& aggregate = series->getAggregate();
    v8::Local<v8::Object> figures = v8::Object::New(isolate());
    figures->Set(context(), text("count"), v8::Number::New(isolate(), aggregate.count)).Check();
    figures->Set(context(), text("sum"), v8::Number::New(isolate(), aggregate.sum)).Check();
    figures->Set(context(), text("min"), v8::Number::New(isolate(), aggregate.min)).Check();
    figures->Set(context(), text("max"), v8::Number::New(isolate(), aggregate.max)).Check();
    result->Set(context(), text(name), figures).Check();
    series->reset();
}

// sampleNodeMetrics(): one sampling step now; the aggregates of every series
// of the groups since the previous call. Undefined without a Node agent.
void sampleNodeMetrics(const v8::FunctionCallbackInfo<v8::Value>& info) {
    NodeAgent* agent = NodeAgent::getInstance();
    MetricsProcessor* processor = agent != nullptr ? agent->getMetricsProcessor() : nullptr;
    if (processor == nullptr || processor->getMetricsDispatcher() == nullptr) return;
    static std::uint64_t last = 0;
    const std::uint64_t now = std::max(processor->getMetricsDispatcher()->getCurrentTimeMillis(), last + 1);
    last = now;
    processor->update(now, 0);
    v8::Local<v8::Object> result = v8::Object::New(isolate());
    for (Metrics* group :
         std::initializer_list<Metrics*>{&processor->gcMetrics(), &processor->memMetrics(), &processor->uvMetrics()}) {
        for (const Metrics::Series& series : group->getTimeSeries()) addSeries(result, series);
    }
    for (const Metrics::Series& series : processor->memMetrics().getSpaceSeries()) addSeries(result, series);
    info.GetReturnValue().Set(result);
}

// monitorHandleCount(): the event-loop monitor's handles in the default loop.
void monitorHandleCount(const v8::FunctionCallbackInfo<v8::Value>& info) {
    int count = 0;
    uv_walk(
        uv_default_loop(),
        [](uv_handle_t* handle, void* argument) {
            if (UvMonitor::instance().owns(handle)) ++*static_cast<int*>(argument);
        },
        &count);
    info.GetReturnValue().Set(count);
}

// addJsAgentCounts(counts): adds counts[i] to browser agent counter i of the
// agent's UEM context; false without one.
void addJsAgentCounts(const v8::FunctionCallbackInfo<v8::Value>& info) {
    NodeAgent* agent = NodeAgent::getInstance();
    UemNodeAgentContext* uem = agent != nullptr ? agent->getUemNodeAgentContext() : nullptr;
    if (uem == nullptr || !info[0]->IsArray()) {
        info.GetReturnValue().Set(false);
        return;
    }
    v8::Local<v8::Array> counts = info[0].As<v8::Array>();
    const std::uint32_t length = std::min<std::uint32_t>(counts->Length(), 6);
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::int32_t count = counts->Get(context(), i).ToLocalChecked()->Int32Value(context()).FromMaybe(0);
        uem->getJsAgentCounters()[i].fetch_add(count);
    }
    info.GetReturnValue().Set(true);
}

// reportedPlatformString(): the kept Lambda function information, or undefined.
void reportedPlatformString(const v8::FunctionCallbackInfo<v8::Value>& info) {
    std::optional<std::string> value = virtualization::getReportedPlatformString();
    if (value) info.GetReturnValue().Set(text(*value));
}

// setRuntimeMonitors(on): switches the loop and collection monitors (benchmarks).
void setRuntimeMonitors(const v8::FunctionCallbackInfo<v8::Value>& info) {
    const bool on = info[0]->BooleanValue(isolate());
    GcMonitor::instance().setEnabled(on);
    UvMonitor::instance().setEnabled(on);
}

// samplingStepNanos(steps): the mean time of one sampling step of the
// processor, in ns (benchmarks; the dispatcher's own period must be far away).
void samplingStepNanos(const v8::FunctionCallbackInfo<v8::Value>& info) {
    NodeAgent* agent = NodeAgent::getInstance();
    MetricsProcessor* processor = agent != nullptr ? agent->getMetricsProcessor() : nullptr;
    if (processor == nullptr || processor->getMetricsDispatcher() == nullptr) return;
    const std::uint64_t steps =
        std::max<std::uint64_t>(1, NiInternal::saturate<std::uint32_t>(numberArgument(info, 0)));
    const std::uint64_t start = uv_hrtime();
    const std::uint64_t base = processor->getMetricsDispatcher()->getCurrentTimeMillis();
    for (std::uint64_t step = 1; step <= steps; ++step) {
        processor->uvMetrics().onActiveHandles(step);
        processor->update(base + step, 1);
    }
    info.GetReturnValue().Set(static_cast<double>(uv_hrtime() - start) / static_cast<double>(steps));
}

// writeHeapSnapshot(path): the snapshot writer for a request of that file;
// "" when it succeeded, else the failure text.
void writeHeapSnapshot(const v8::FunctionCallbackInfo<v8::Value>& info) {
    try {
        const std::string path = *v8::String::Utf8Value(isolate(), info[0]);
        auto request =
            boost::make_shared<util::HeapDumpRequest>(path + ".folder", path, false, 0, util::HeapDumpOrigin());
        V8HeapDump::writeHeapSnapshot(request);
        info.GetReturnValue().Set(text(""));
    } catch (const std::exception& error) {
        info.GetReturnValue().Set(text(error.what()));
    }
}

// useDnsServers(servers): the DNS servers ("127.0.0.1:port") of the c-ares
// resolver of an agent initialised after the call.
void useDnsServers(const v8::FunctionCallbackInfo<v8::Value>& info) {
    const v8::String::Utf8Value servers(isolate(), info[0]);
    agent::PathAgent::setResolverDnsServers(*servers != nullptr ? std::string(*servers) : std::string());
}

// hostNameAddresses(name): asks the resolver the engine holds for the name
// (each call also moves its pending queries on): { engineResolves, addresses }
// with the addresses as inet_ntop writes them; undefined without agent or resolver.
void hostNameAddresses(const v8::FunctionCallbackInfo<v8::Value>& info) {
    NodeAgent* agent = NodeAgent::getInstance();
    correlation::IHostnameResolving* resolver = agent != nullptr ? agent->getHostnameResolver() : nullptr;
    if (resolver == nullptr) return;
    const v8::String::Utf8Value utf8(isolate(), info[0]);
    const std::string name = *utf8 != nullptr ? std::string(*utf8) : std::string();
    // Any key that is not 0 names the name's entry.
    const std::uint64_t key = std::hash<std::string>()(name) | 1u;
    try {
        const bool engineResolves = agent->getCorrelation().isHostnameProcessingOn();
        const util::EncodedTextView view(1209, name);
        static_cast<void>(resolver->resolve(key, view));
        const util::IpContainer::Ptr container = resolver->getIpContainer(key, view);
        v8::Local<v8::Array> addresses = v8::Array::New(isolate());
        if (container) {
            uint32_t index = 0;
            for (const util::IpContainer::Address& address : container->getAddresses()) {
                char buffer[INET6_ADDRSTRLEN] = {};
                const bool v6 = address.getType() == util::IpContainer::Address::IPv6;
                if (inet_ntop(v6 ? AF_INET6 : AF_INET, address.getBytes(), buffer, sizeof(buffer)) == nullptr) continue;
                addresses->Set(context(), index++, text(buffer)).Check();
            }
        }
        v8::Local<v8::Object> result = v8::Object::New(isolate());
        result->Set(context(), text("engineResolves"), v8::Boolean::New(isolate(), engineResolves)).Check();
        result->Set(context(), text("addresses"), addresses).Check();
        info.GetReturnValue().Set(result);
    } catch (const std::exception& error) {
        isolate()->ThrowException(v8::Exception::Error(text(error.what())));
    }
}

}  // namespace

void defineTestExports(v8::Local<v8::Object> exports) {
    NODE_SET_METHOD(exports, "sampleNodeMetrics", sampleNodeMetrics);
    NODE_SET_METHOD(exports, "writeHeapSnapshot", writeHeapSnapshot);
    NODE_SET_METHOD(exports, "monitorHandleCount", monitorHandleCount);
    NODE_SET_METHOD(exports, "reportedPlatformString", reportedPlatformString);
    NODE_SET_METHOD(exports, "setRuntimeMonitors", setRuntimeMonitors);
    NODE_SET_METHOD(exports, "samplingStepNanos", samplingStepNanos);
    NODE_SET_METHOD(exports, "useDnsServers", useDnsServers);
    NODE_SET_METHOD(exports, "hostNameAddresses", hostNameAddresses);
    NODE_SET_METHOD(exports, "addJsAgentCounts", addJsAgentCounts);
}

}  // namespace NativeInterface
}  // namespace Node
