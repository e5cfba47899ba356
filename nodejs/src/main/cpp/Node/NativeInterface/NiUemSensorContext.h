// NiUemSensorContext: one HTTP request of the monitored application as
// real-user monitoring drives it. It owns the request's sensor, health check,
// request context, response-body filter chain and report proxy, keeps the
// webserver configuration the request started with, and answers JavaScript
// what to do with the request: which headers to change, whether the response
// is injected, and the bytes to send for each body piece. Freed by the
// garbage collector. JavaScript thread only.
#pragma once

#include <v8.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Node/NativeInterface/NiCallFrame.h"
#include "Node/NativeInterface/NiObjectWrap.h"
#include "Node/StringMapI.h"
#include "Node/UemRequestContext.h"
#include "correlation/BlockStock.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "technology/ws/filter/ResponseBodyBridge.h"
#include "uem/DirectUemReportProxy.h"
#include "uem/HealthCheck.h"
#include "uem/UemSensor.h"

namespace technology {
namespace ws {
namespace config {
class WebserverConfiguration;
}
}  // namespace ws
}  // namespace technology

namespace Node {

class NodeAgent;
class UemNodeAgentContext;

namespace NativeInterface {

class NiUemSensorContext : public NiObjectWrap<NiUemSensorContext> {
public:
    struct HandleRequestResult {
        bool isSpecialRequest = false;
        bool postBodyNeeded = false;
        std::int64_t maxPostBodySize = 0;
    };

    explicit NiUemSensorContext(v8::Local<v8::Object> object);
    ~NiUemSensorContext() override;

    // A context is made per request and is large: its block comes from the
    // stock of freed ones, sparing the heap's slow path for large blocks.
    static void* operator new(std::size_t size) { return correlation::BlockStock::take(size); }
    static void operator delete(void* block, std::size_t size) noexcept { correlation::BlockStock::give(block, size); }

    static const char* className() { return "NiUemSensorContext"; }
    static void Init(v8::Local<v8::Object> exports);

    // A context for one request, configured; the JavaScript object is new. The
    // request headers are taken over. Throws what the set-up throws (the
    // caller logs it).
    static NiUemSensorContext* create(NodeAgent& agent, UemNodeAgentContext& agentContext,
                                      const StringMapI& requestData, StringMapI&& requestHeaders, std::uint64_t link,
                                      bool linkGiven);

    // The native work behind the JavaScript methods.
    HandleRequestResult processHandleRequest(std::uint64_t trace, std::int32_t serialNo);
    // The bytes to send for one body piece; false when the piece goes as it
    // came. Throws std::runtime_error before set-up or when the response is
    // not injected, std::overflow_error for 2 GiB or more.
    bool processInjection(const char* bytes, std::size_t length, bool lastChunk, std::string& output);
    // The response headers are taken over.
    bool processResponseStarted(StringMapI&& responseHeaders);
    void processMobileTag(NodeAgent& agent, std::uint64_t link, bool linkGiven);

    uem::UemSensor& getSensor() { return sensor_; }
    bool isPathBlocked() const { return sensor_.getPathBlockedReason() != nullptr; }

private:
    static void construct(const NiCallFrame& frame);
    static void isUemWebRequest(const NiCallFrame& frame);
    static void isInjecting(const NiCallFrame& frame);
    static void getServerId(const NiCallFrame& frame);
    static void getMobileTag(const NiCallFrame& frame);
    static void handleRequest(const NiCallFrame& frame);
    static void responseStarted(const NiCallFrame& frame);
    static void getChangedRequestHeaders(const NiCallFrame& frame);
    static void getChangedResponseHeaders(const NiCallFrame& frame);
    static void injectJsAgentTag(const NiCallFrame& frame);
    static void updateRequestBody(const NiCallFrame& frame);
    static void getResponseStatus(const NiCallFrame& frame);
    static void getResponseBody(const NiCallFrame& frame);

    // The handler frames of the boolean and header-map answers.
    static void answerBoolean(const NiCallFrame& frame, bool (*answer)(NiUemSensorContext&));
    static void answerHeaders(const NiCallFrame& frame, const StringMapI& (*headersOf)(const UemRequestContext&));
    // Passes a failure reason of the health check's status to the sensor.
    void forwardFailureReason();
    // Writes the health-check response headers; a finished or refused check
    // switches injection off.
    void writeHealthCheckHeaders();
    void debugLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
    UemRequestContext* requestContextOrNull() { return requestContext_.has_value() ? &*requestContext_ : nullptr; }

    uem::UemSensor sensor_;
    uem::HealthCheck healthChecker_;
    std::shared_ptr<const technology::ws::config::WebserverConfiguration> webserverConfiguration_;
    technology::ws::filter::DataStreamFilterChain filterChain_;
    // In the context's own block, not a block each: request contexts are made
    // per request. Made by create() only.
    std::optional<UemRequestContext> requestContext_;
    uem::DirectUemReportProxy reportProxy_;
    std::int32_t serverId_ = 0;
    // Where a traced request's UEM attachment strings are cut.
    std::int32_t truncationLimit_ = 0;
    // The special request's body limit; one byte more is kept of a longer
    // body, enough to tell that it is too long.
    std::int64_t maxPostBodySize_ = 0;
    // The agent id the health-check headers carry, as a signed number.
    std::int32_t agentId_ = 0;
    std::string mobileTag_;
    // Reports the end of the injection work once (responseTailDone).
    technology::ws::filter::ResponseBodyBridge bodyBridge_;
    bool debugLogging_ = false;
};

}  // namespace NativeInterface
}  // namespace Node
