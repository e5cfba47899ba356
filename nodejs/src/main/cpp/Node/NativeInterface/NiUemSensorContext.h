// NiUemSensorContext: one HTTP request of the monitored application as
// real-user monitoring drives it. It owns the request's parts (sensor, health
// check, request context, response-body filter chain and report proxy, the
// webserver configuration the request started with) and answers JavaScript
// what to do with the request: which headers to change, whether the response
// is injected, and the bytes to send for each body piece. The parts are freed
// when the response ends for the sensor (the last piece of an injected
// response has passed, or the headers of a declined one are taken), so that
// their memory serves the next request at once instead of waiting for the
// collector; the object then stays an empty shell that answers as a finished
// request does. The shell is freed by the garbage collector. JavaScript
// thread only.
#pragma once

#include <v8.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Node/NativeInterface/NiCallFrame.h"
#include "Node/NativeInterface/NiObjectWrap.h"
#include "Node/StringMapI.h"
#include "util/BlockStock.h"

namespace Node {

class NodeAgent;
class UemNodeAgentContext;
class UemRequestContext;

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

    // A context is made per request: its block comes from the stock of freed
    // ones.
    static void* operator new(std::size_t size) { return util::BlockStock::take(size); }
    static void operator delete(void* block, std::size_t size) noexcept { util::BlockStock::give(block, size); }

    static const char* className() { return "NiUemSensorContext"; }
    static void Init(v8::Local<v8::Object> exports);

    // A context for one request, configured; the JavaScript object is new,
    // with its "isPathBlocked". The request headers are taken over. Throws what the set-up throws (the
    // caller logs it).
    static NiUemSensorContext* create(NodeAgent& agent, UemNodeAgentContext& agentContext,
                                      const StringMapI& requestData, StringMapI&& requestHeaders, std::uint64_t link,
                                      bool linkGiven);

    // The native work behind the JavaScript methods.
    HandleRequestResult processHandleRequest(std::uint64_t trace, std::int32_t serialNo);
    // The bytes to send for one body piece; false when the piece goes as it
    // came. Throws std::runtime_error before set-up or when the response is
    // not injected, std::overflow_error for 2 GiB or more. The last piece
    // frees the request's parts (also when it fails); a piece after it comes
    // back as it is.
    bool processInjection(const char* bytes, std::size_t length, bool lastChunk, std::string& output);
    // The response headers are taken over.
    bool processResponseStarted(StringMapI&& responseHeaders);
    void processMobileTag(NodeAgent& agent, std::uint64_t link, bool linkGiven);

    bool isPathBlocked() const;
    // False once the response ended and the parts are freed.
    bool hasParts() const { return parts_ != nullptr; }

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
    // endsDeclinedResponse: the answer is the last the request needs when the
    // sensor declined its response, and the parts are freed after it.
    static void answerHeaders(const NiCallFrame& frame, const StringMapI& (*headersOf)(const UemRequestContext&),
                              bool endsDeclinedResponse);
    // Passes a failure reason of the health check's status to the sensor.
    void forwardFailureReason();
    // Writes the health-check response headers; a finished or refused check
    // switches injection off.
    void writeHealthCheckHeaders();
    void debugLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Null once the parts are freed, and for an object JavaScript made.
    UemRequestContext* requestContextOrNull();
    // Keeps what a finished request answers and frees the parts.
    void freeParts() noexcept;

    // The parts of one request, in one block from the stock of freed ones.
    struct Parts;
    std::unique_ptr<Parts> parts_;
    // responseStarted answered that nothing is injected.
    bool responseDeclined_ = false;
    // What the shell answers once the parts are freed.
    bool finishedInjecting_ = false;
    bool finishedSpecial_ = false;
    std::int32_t finishedResponseStatus_ = -1;
    std::int32_t serverId_ = 0;
    // Where a traced request's UEM attachment strings are cut.
    std::int32_t truncationLimit_ = 0;
    // The special request's body limit; one byte more is kept of a longer
    // body, enough to tell that it is too long.
    std::int64_t maxPostBodySize_ = 0;
    // The agent id the health-check headers carry, as a signed number.
    std::int32_t agentId_ = 0;
    std::string mobileTag_;
    bool debugLogging_ = false;
};

}  // namespace NativeInterface
}  // namespace Node
