/*
 * Holds the state of one web request for JavaScript and steers the UEM sensor through its stages.
 * create() wires request context, health checker, report proxy, filter chain and sensor together
 * in one Parts block and picks the server id. handleRequest then starts the request,
 * responseStarted prepares the response side, and injectJsAgentTag passes body pieces through the
 * filter chain. The parts are freed after the last piece, or once the headers of a declined
 * response were fetched; a few results are copied out first so that later getters still answer.
 * The static methods decode arguments, call the process functions and log exceptions.
 */
#include "Node/NativeInterface/NiUemSensorContext.h"

#include <node_buffer.h>

#include <climits>
#include <cstdarg>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "Node/NativeInterface/NiControl.h"
#include "Node/NativeInterface/NiParam.h"
#include "Node/NativeInterface/NiTessline.h"
#include "Node/NativeInterface/NiUemTypes.h"
#include "Node/NodeAgent.h"
#include "Node/UemNodeAgentContext.h"
#include "Node/UemRequestContext.h"
#include "agent/IClusterRuntimeInfoContainer.h"
#include "agent/communication/Dispatcher.h"
#include "correlation/Correlation.h"
#include "technology/ws/RequestStateHeader.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "technology/ws/filter/ResponseBodyBridge.h"
#include "uem/DirectUemReportProxy.h"
#include "uem/HealthCheck.h"
#include "uem/UemSensor.h"
#include "util/FlagRegistry.h"
#include "util/FormatString.h"
#include "util/Log.h"
#include "util/RandomGenerator.h"

namespace Node {
namespace NativeInterface {

// Freed in the reverse order: the report proxy, the request context, the
// filter chain with its filters, the configuration reference, the health
// checker and the sensor.
struct NiUemSensorContext::Parts {
    // The bridge is given the chain beside it, and its callback keeps the address of this Parts.
    // Members are built in declaration order, so filterChain has to stay declared before
    // bodyBridge.
    Parts() : bodyBridge(filterChain, [this](bool injected, bool utf32) { sensor.onLastFragment(injected, utf32); }) {}
    // create() hands the sensor pointers to its neighbours in this block, and the bridge's
    // callback holds this, so a copied Parts would point into the old one. Deleting the copies
    // rules out moves as well.
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;

    // Made and freed per request, on one thread: the block comes back to the
    // stock before the next request takes it.
    static void* operator new(std::size_t size) { return util::BlockStock::take(size); }
    // The sized form of delete is used because the stock takes the block back together with its
    // size.
    static void operator delete(void* block, std::size_t size) noexcept { util::BlockStock::give(block, size); }

    uem::UemSensor sensor;
    uem::HealthCheck healthChecker;
    std::shared_ptr<const technology::ws::config::WebserverConfiguration> webserverConfiguration;
    technology::ws::filter::DataStreamFilterChain filterChain;
    // Made by create() only.
    std::optional<UemRequestContext> requestContext;
    uem::DirectUemReportProxy reportProxy;
    // Reports the end of the injection work once (responseTailDone).
    technology::ws::filter::ResponseBodyBridge bodyBridge;
};

namespace {

typedef NiThis<NiTypes::Receiver<NiUemSensorContext>> Self;

void logWarning(const std::exception& error) { logHandlerFailure(util::Log::LOG_WARNING, error); }

// The text is dropped when there is no agent log or when warnings are switched off.
void warn(const char* text) {
    util::Log* log = getAgentLog();
    if (log != nullptr && log->isEnabled(util::Log::LOG_WARNING)) log->log(util::Log::LOG_WARNING, text);
}

// h = 31 h + c over the bytes taken as signed, with 32-bit wrap-around.
std::uint32_t stringHash(const std::string& text) {
    // Unsigned arithmetic keeps the wrap-around well defined. "ab" gives 31 * 97 + 98 = 3105, a
    // byte of 0xFF counts as -1, and an empty text stays 0.
    std::uint32_t hash = 0;
    for (char c : text)
        hash = 31u * hash + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    return hash;
}

// The same fold over two hashes with a start of 1: 31 * (31 * 1 + path) + query, hence the 961.
// Path "/" (47) with query "a" (97) gives 961 + 1457 + 97 = 2515. Path and query are not
// interchangeable, as only the path is multiplied.
std::int32_t urlHash(const std::string& path, const std::string& query) {
    return static_cast<std::int32_t>(961u + 31u * stringHash(path) + stringHash(query));
}

// From the agent context's generator: seeding one per request costs a system call.
std::int32_t drawRandom(util::RandomGenerator& generator) {
    // All 32 bits are filled from the generator, so the signed result can be negative or zero.
    std::uint32_t value = 0;
    generator.nextBytes(&value, sizeof(value));
    return static_cast<std::int32_t>(value);
}

void dumpMap(util::Log* log, const char* title, const StringMapI& map) {
    log->logf(util::Log::LOG_DEBUG, "%s (size=%u):", title, static_cast<unsigned>(map.size()));
    for (const auto& entry : map) {
        // A name can hold several values, and each is logged on its own line. The size in the
        // title counts names, so it can differ from the number of lines below it.
        for (const std::string& value : entry.second) {
            log->logf(util::Log::LOG_DEBUG, "  %s=%s", entry.first.c_str(), value.c_str());
        }
    }
}

// The text a buffer handed to JavaScript holds until V8 frees the buffer;
// one per injected page, so its holder comes from the stock of freed blocks.
struct BufferText {
    explicit BufferText(std::string text) : bytes(std::move(text)) {}
    static void* operator new(std::size_t size) { return util::BlockStock::take(size); }
    static void operator delete(void* block, std::size_t size) noexcept { util::BlockStock::give(block, size); }

    std::string bytes;
};

// A short text (the usual answer: the page's head with the tag) is copied
// into a slab shared by many answers, which spares the buffer's three
// allocations. A longer one the buffer takes over: a page is not copied once
// more on its way back to JavaScript. Its memory is V8's to free (on any
// thread, with the buffer): node's own kind of external buffer adds a weak
// handle, a callback record and a call on the event loop to every page.
v8::Local<v8::Object> toBuffer(std::string bytes) {
    // Tested before either way of making the buffer. Both callers catch the exception and log it,
    // so JavaScript gets no result for such a text.
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        throw std::overflow_error("Fragment size exceeded max buffer size");
    }
    if (bytes.size() <= NiUtil::CARVED_BUFFER_MAXIMUM) return NiUtil::carvedBuffer(bytes.data(), bytes.size());
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    std::unique_ptr<BufferText> owned(new BufferText(std::move(bytes)));
    // Read from the holder, because bytes has been moved from by now.
    const std::size_t length = owned->bytes.size();
    // The store points straight into the holder's string, so the holder must neither move nor
    // change until the deleter runs. The deleter receives the holder as its last argument and has
    // no use for the pointer and the length.
    std::shared_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(
        owned->bytes.data(), length, [](void*, std::size_t, void* text) { delete static_cast<BufferText*>(text); },
        owned.get());
    // From here on the store's deleter owns the holder. Keeping it in owned as well would free it
    // twice.
    owned.release();
    v8::Local<v8::Object> buffer;
    if (!node::Buffer::New(isolate, v8::ArrayBuffer::New(isolate, std::move(store)), 0, length).ToLocal(&buffer)) {
        throw std::runtime_error("Fragment buffer could not be made");
    }
    return buffer;
}

// Templates of the objects made per request, with their usual values from the
// start: a value set later is a store into a present field, where each
// property added costs a transition, or a dictionary for an object made from
// its names and values. Made by Init for the isolate of its thread; each
// lives as long as the isolate (a handle freed at the thread's end would
// outlive it).
struct RequestTemplates {
    // Null until Init has run on this thread, which makes newRequestObject answer with an empty
    // handle there.
    v8::Isolate* isolate = nullptr;
    // create()'s objects: of the class, with "isPathBlocked" false. Objects
    // JavaScript makes with new come from the class's own instance template,
    // without the property.
    v8::Eternal<v8::ObjectTemplate> contexts;
    // handleRequest's answers: not special, no body needed, a limit of 0.
    v8::Eternal<v8::ObjectTemplate> handled;

    static RequestTemplates& ofThread() {
        static thread_local RequestTemplates held;
        return held;
    }
};

// A new object of one of the thread's templates; empty where its isolate has none.
v8::Local<v8::Object> newRequestObject(v8::Isolate* isolate, v8::Eternal<v8::ObjectTemplate> RequestTemplates::*kind) {
    const RequestTemplates& templates = RequestTemplates::ofThread();
    v8::Local<v8::Object> object;
    // The handles belong to the isolate they were set for, so the isolates are compared before one
    // is read. Both callers cope with the empty result: create() defines the property itself, and
    // handleRequest builds a plain object.
    if (templates.isolate != isolate || (templates.*kind).IsEmpty() ||
        !(templates.*kind).Get(isolate)->NewInstance(isolate->GetCurrentContext()).ToLocal(&object)) {
        return v8::Local<v8::Object>();
    }
    return object;
}

}  // namespace

// An object made by JavaScript's new gets parts too, but only create() fills in requestContext.
// The methods therefore meet three states: a live request, parts without a request, and parts
// already freed.
NiUemSensorContext::NiUemSensorContext(v8::Local<v8::Object> object) : NiObjectWrap(object), parts_(new Parts()) {}

// Defaulted here, where Parts is a complete type; the header only declares it, and deleting it
// needs the definition.
NiUemSensorContext::~NiUemSensorContext() = default;

// Answers false once the parts are freed. The JavaScript property of the same name is written by
// create() alone and does not follow later changes.
bool NiUemSensorContext::isPathBlocked() const {
    return parts_ != nullptr && parts_->sensor.getPathBlockedReason() != nullptr;
}

// Null has two meanings: the object never had a request, or its parts are already freed. Callers
// that must tell them apart also ask hasParts().
UemRequestContext* NiUemSensorContext::requestContextOrNull() {
    return parts_ != nullptr && parts_->requestContext.has_value() ? &*parts_->requestContext : nullptr;
}

// Copies out what the getters still need and then destroys the parts. The copies must come first,
// since sensor and request context are gone after reset(). A second call returns at once and keeps
// the values saved by the first.
void NiUemSensorContext::freeParts() noexcept {
    if (parts_ == nullptr) return;
    finishedSpecial_ = parts_->sensor.isSpecialRequest();
    try {
        finishedInjecting_ = parts_->sensor.isInjecting();
    } catch (const std::exception&) {
        // A sensor that never decided (no request behind it) does not inject.
        finishedInjecting_ = false;
    }
    if (parts_->requestContext.has_value()) finishedResponseStatus_ = parts_->requestContext->getResponseStatus();
    parts_.reset();
}

void NiUemSensorContext::Init(v8::Local<v8::Object> exports) {
    v8::HandleScope scope(v8::Isolate::GetCurrent());
    try {
        v8::Isolate* isolate = v8::Isolate::GetCurrent();
        v8::Local<v8::FunctionTemplate> classTemplate = newClassTemplate(className(), &NiUemSensorContext::construct);
        setTemplate(classTemplate);
        const UemPropertyNames& names = UemPropertyNames::get(isolate);
        v8::Local<v8::ObjectTemplate> contexts = v8::ObjectTemplate::New(isolate, classTemplate);
        // This template is separate from the class's own instance template, so it needs its own
        // internal field count.
        contexts->SetInternalFieldCount(1);
        contexts->Set(names.isPathBlocked.Get(isolate), v8::False(isolate));
        v8::Local<v8::ObjectTemplate> handled = v8::ObjectTemplate::New(isolate);
        handled->Set(names.isSpecialRequest.Get(isolate), v8::False(isolate));
        handled->Set(names.postBodyNeeded.Get(isolate), v8::False(isolate));
        handled->Set(names.maxPostBodySize.Get(isolate), v8::Integer::New(isolate, 0));
        RequestTemplates& templates = RequestTemplates::ofThread();
        // Only the calling thread's entry is filled, so a thread with an isolate of its own has to
        // run Init itself before its objects can come from templates.
        templates.isolate = isolate;
        templates.contexts.Set(isolate, contexts);
        templates.handled.Set(isolate, handled);
        static const NiMethodEntry methods[] = {
            {"isUemWebRequest", &NiUemSensorContext::isUemWebRequest},
            {"isInjecting", &NiUemSensorContext::isInjecting},
            {"getServerId", &NiUemSensorContext::getServerId},
            {"getMobileTag", &NiUemSensorContext::getMobileTag},
            {"handleRequest", &NiUemSensorContext::handleRequest},
            {"responseStarted", &NiUemSensorContext::responseStarted},
            {"getChangedRequestHeaders", &NiUemSensorContext::getChangedRequestHeaders},
            {"getChangedResponseHeaders", &NiUemSensorContext::getChangedResponseHeaders},
            {"injectJsAgentTag", &NiUemSensorContext::injectJsAgentTag},
            {"updateRequestBody", &NiUemSensorContext::updateRequestBody},
            {"getResponseStatus", &NiUemSensorContext::getResponseStatus},
            {"getResponseBody", &NiUemSensorContext::getResponseBody}};
        // The methods go onto the template before the class is exported, because V8 does not allow
        // a function template to be changed once a function has been made from it.
        defineMethods(classTemplate, methods);
        exportClass(exports, className(), classTemplate);
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, "failed to init NiUemSensor: %s", error.what());
    }
}

void NiUemSensorContext::construct(const NiCallFrame& frame) {
    if (!NiObjectWrapBase::beginConstruction(*frame.method)) return;
    try {
        NiArgs args(frame);
        NiUemSensorContext* created = new NiUemSensorContext(frame.method->This());
        args.setResult(created->object(), className(), "<object instance>");
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, "failed to create NiUemSensor instance: %s", error.what());
    }
}

// Common body of the boolean getters. The answer is computed before setResult, so an answer that
// throws is logged and leaves the result unset.
void NiUemSensorContext::answerBoolean(const NiCallFrame& frame, bool (*answer)(NiUemSensorContext&)) {
    try {
        NiArgs args(frame);
        Self self(args);
        const bool value = answer(*self.value());
        args.setResult(v8::Boolean::New(v8::Isolate::GetCurrent(), value), "boolean", value ? "1" : "0");
    } catch (const std::exception& error) {
        logWarning(error);
    }
}

void NiUemSensorContext::answerHeaders(const NiCallFrame& frame,
                                       const StringMapI& (*headersOf)(const UemRequestContext&),
                                       bool endsDeclinedResponse) {
    try {
        // Declared outside the inner block so that args and its result text, which refers to
        // headers inside the request context, are finished before freeParts destroys that context.
        NiUemSensorContext* native = nullptr;
        {
            NiArgs args(frame);
            Self self(args);
            native = self.value();
            // Without a live request the answer is an empty map, not an error. The map is static
            // because headers is a reference and needs something that outlives this statement.
            const UemRequestContext* request = native->requestContextOrNull();
            static const StringMapI none;
            const StringMapI& headers = request != nullptr ? headersOf(*request) : none;
            args.setResult(NiUtil::marshallStringMap(headers), "StringMapI", [&headers] {
                std::ostringstream text;
                NiUtil::writeStringMap(text, headers);
                return text.str();
            });
        }
        // A response the sensor declined has nothing more to ask once its headers are applied.
        if (endsDeclinedResponse && native->responseDeclined_) native->freeParts();
    } catch (const std::exception& error) {
        logWarning(error);
    }
}

void NiUemSensorContext::debugLog(const char* format, ...) {
    util::Log* log = getAgentLog();
    // Formatting happens only when the request's own flag, the log and its level all allow it. The
    // arguments are still evaluated at the call, so a costly one needs its own test of
    // debugLogging_.
    if (!debugLogging_ || log == nullptr || !log->isEnabled(util::Log::LOG_DEBUG)) return;
    va_list arguments;
    va_start(arguments, format);
    const std::string text = util::formatStringV(format, arguments);
    va_end(arguments);
    log->log(util::Log::LOG_DEBUG, text.c_str());
}

// The order of the steps matters: the configuration is needed for the URL, the request context for
// the health checker, and all of them for the sensor. The server id comes last because it asks the
// configured sensor. The finished object is returned with its path check already made.
NiUemSensorContext* NiUemSensorContext::create(NodeAgent& agent, UemNodeAgentContext& agentContext,
                                               const StringMapI& requestData, StringMapI&& requestHeaders,
                                               std::uint64_t link, bool linkGiven) {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    const v8::Local<v8::Object> made = newRequestObject(isolate, &RequestTemplates::contexts);
    NiUemSensorContext* self = new NiUemSensorContext(made);
    self->debugLogging_ = agentContext.isDebugLoggingOn();
    util::Log* log = getAgentLog();
    // The maps are dumped here because requestHeaders is moved into the request context further
    // down.
    if (self->debugLogging_ && log != nullptr && log->isEnabled(util::Log::LOG_DEBUG)) {
        dumpMap(log, "UEM: requestData:", requestData);
        dumpMap(log, "UEM: requestHeaders:", requestHeaders);
    }
    Parts& parts = *self->parts_;
    // Parts shares ownership of the configuration, so the config reference below and the address
    // given to the sensor stay valid while the parts are in use, even if the agent context
    // switches to another one.
    parts.webserverConfiguration = agentContext.getWebserverConfiguration();
    const technology::ws::config::WebserverConfiguration& config = *parts.webserverConfiguration;
    const UemRequestContext::RequestData data(requestData);
    std::string hostHeaderName;
    // Must run before requestHeaders is moved away. It also fills in hostHeaderName, which the
    // request context is given next.
    util::Url url =
        UemRequestContext::buildUrl(data, requestHeaders, config.hostDetectionHeaders.get(), hostHeaderName);
    parts.requestContext.emplace(agentContext.getLog(), std::move(url), *data.method, std::string(), *data.clientIp,
                                 hostHeaderName, std::move(requestHeaders), false, agent.getClusterTimeProvider(),
                                 agentContext.getGzipTroubleshooter());
    parts.requestContext->configureUserAgent(config.userAgentRules.get());
    // The checker gets the address of the request context, so this has to follow emplace, and the
    // context must not be emplaced again later.
    parts.healthChecker.start(&*parts.requestContext, &agentContext.getInjectionStatusTable());
    self->agentId_ = static_cast<std::int32_t>(agent.getAgentId());
    self->truncationLimit_ = agentContext.getWebRequestTruncationLimit();
    // Looked up at each send: the agent's dispatcher may be gone by then.
    parts.reportProxy.setDispatcherSource([]() -> agent::communication::dispatcher::DispatcherEasy* {
        NodeAgent* current = NodeAgent::getInstance();
        return current != nullptr ? current->getDispatcher() : nullptr;
    });
    // Taken from the request data as it arrived, because url has already been moved into the
    // request context.
    const std::int32_t hash = urlHash(*data.url, *data.query);
    // The sensor receives plain pointers to the other parts, so they must all exist and be set up
    // by now. The path check below asks the sensor and is valid only after this call.
    parts.sensor.configure(&config, &parts.healthChecker, &agentContext, &*parts.requestContext, &parts.reportProxy,
                           &parts.filterChain, hash, drawRandom(agentContext.getRandomGenerator()), true, false);
    // An object from the template already carries the property as false. It is written only when
    // no template object could be made or when the path really is blocked.
    if (made.IsEmpty() || self->isPathBlocked()) {
        // An own property, defined: no setter of the prototypes is looked for.
        self->object()
            ->CreateDataProperty(isolate->GetCurrentContext(),
                                 UemPropertyNames::get(isolate).isPathBlocked.Get(isolate),
                                 v8::Boolean::New(isolate, self->isPathBlocked()))
            .Check();
    }
    // Needs the configured sensor, whose page context and session state serve as fallbacks for the
    // server id.
    self->processMobileTag(agent, link, linkGiven);
    return self;
}

// Chooses the server for this request. If the link resolves to server 7, the incoming tag is not
// read and the cluster is asked with 7 and 0. Without a usable link, a tag naming server 3 leads
// to 0 and 3. The ids from page context and session state follow as further fallbacks in both
// cases.
void NiUemSensorContext::processMobileTag(NodeAgent& agent, std::uint64_t link, bool linkGiven) {
    if (linkGiven && link != 0 && isTracingAllowed()) {
        correlation::Correlation* engine = tracingEngine();
        if (engine != nullptr) serverId_ = engine->getServerId(0, link);
    }
    std::int32_t tagServerId = 0;
    if (serverId_ == 0 && requestContextOrNull() != nullptr) {
        try {
            technology::ws::RequestStateHeader state(static_cast<std::uint32_t>(agent.getAgentId()),
                                                     requestContextOrNull());
            mobileTag_ = state.readIncomingTag();
        } catch (const std::exception& error) {
            // A malformed request state leaves the request without a tag.
            mobileTag_.clear();
            debugLog("UEM: request state not read: %s", error.what());
        }
        if (!mobileTag_.empty()) {
            tagServerId = technology::ws::getServerIdFromMobileTag(mobileTag_);
            // A tag that yields no server id is dropped, so getMobileTag then reports none.
            if (tagServerId == 0) {
                mobileTag_.clear();
            } else {
                debugLog("UEM: Received mobile tag: %s (serverId: %d)", mobileTag_.c_str(), tagServerId);
            }
        }
    }
    agent::IClusterRuntimeInfoContainer* cluster = agent.getClusterRuntimeInfoContainer();
    // Without cluster information serverId_ keeps the id found through the link, or stays as it
    // was. The id from the tag is not taken over in that case, though the tag itself is kept.
    if (cluster != nullptr) {
        serverId_ =
            cluster->selectServerIdWithFallbacks(serverId_, tagServerId, parts_->sensor.getServerIdFromPageContext(),
                                                 parts_->sensor.getServerIdFromSessionState());
    }
}

void NiUemSensorContext::writeHealthCheckHeaders() {
    Parts& parts = *parts_;
    const bool written = parts.healthChecker.writeHeaders(*parts.requestContext, agentId_);
    // Injection is switched off when the checker has reached its final state and also when its
    // headers could not be written. Callers that need the injection state after this must ask the
    // sensor again.
    if (parts.healthChecker.isFinal() || !written) {
        parts.sensor.disableInjection();
        parts.healthChecker.clear();
    }
}

void NiUemSensorContext::forwardFailureReason() {
    std::int32_t reason = 0;
    // The reason is passed on only when the checker reports one; the 0 above never reaches the
    // sensor by itself.
    if (parts_->healthChecker.getFailureReason(reason)) parts_->sensor.setInjectionFailureReason(reason);
}

// Starts the request in the sensor and collects what JavaScript must do next. Trace and session
// are set before startRequest so that the sensor starts with both known. An object without a
// request gets a warning and the default result, while a finished one repeats only its
// special-request flag.
NiUemSensorContext::HandleRequestResult NiUemSensorContext::processHandleRequest(std::uint64_t trace,
                                                                                 std::int32_t serialNo) {
    HandleRequestResult result;
    if (parts_ == nullptr) {
        // The request is over: nothing is done again.
        result.isSpecialRequest = finishedSpecial_;
        return result;
    }
    Parts& parts = *parts_;
    if (!parts.requestContext) {
        warn("UemSensorContext not initialized properly (handleRequest)");
        return result;
    }
    if (trace != 0) {
        // A traced request: its attachments go into the engine that traces it.
        parts.reportProxy.setCorrelation(tracingEngine(), truncationLimit_);
    }
    // Set even when trace is 0, so the proxy gets the current values for an untraced request too.
    parts.reportProxy.setTrace(trace, serialNo);
    parts.sensor.handleSession(serverId_);
    parts.sensor.startRequest(false);
    parts.sensor.completeRequestStart();
    const bool injecting = parts.sensor.isInjecting();
    // The request context is told the decision as it stands once the start is complete.
    parts.requestContext->setInjecting(injecting);
    const uem::UemSensor::BodyRequirements body = parts.sensor.getBodyRequirements();
    result.isSpecialRequest = body.isSpecialRequest;
    result.postBodyNeeded = body.postBodyNeeded;
    result.maxPostBodySize = body.maxPostBodySize;
    // Remembered because updateRequestBody arrives in a later call and cuts the body by this
    // limit.
    maxPostBodySize_ = body.maxPostBodySize;
    debugLog(
        "UEM: Handle webrequest: isSpecialRequest: %d, postBodyNeeded: %d, maxPostBodySize: %ld, serverId: %d, "
        "hTessline: 0x%016lx, serialNo: %d, %sinjecting",
        result.isSpecialRequest ? 1 : 0, result.postBodyNeeded ? 1 : 0, static_cast<long>(result.maxPostBodySize),
        serverId_, static_cast<unsigned long>(trace), serialNo, injecting ? "" : "not ");
    if (result.isSpecialRequest) {
        // The status is set before the headers are written, so that the checker already has it
        // when it writes them.
        parts.healthChecker.setStatus("SPECIAL_WEB_REQUEST");
        if (parts.healthChecker.isEnabled()) writeHealthCheckHeaders();
        // A special request that needs no body is answered right here. One that does need a body
        // waits until updateRequestBody brings it and makes the same call there.
        if (!result.postBodyNeeded) parts.sensor.handleSpecialWebRequest();
    } else if (!injecting) {
        forwardFailureReason();
    }
    return result;
}

// Takes over the response headers, lets the sensor work on them and its cookies, and reports
// whether body pieces should be sent to injectJsAgentTag. After the parts are freed it repeats the
// saved decision and ignores the headers.
bool NiUemSensorContext::processResponseStarted(StringMapI&& responseHeaders) {
    if (parts_ == nullptr) return finishedInjecting_;
    Parts& parts = *parts_;
    if (!parts.requestContext) {
        warn("UemSensorContext not initialized properly (responseStarted)");
        return false;
    }
    // The headers must be in the request context before the sensor's two update steps, which are
    // given no headers of their own.
    parts.requestContext->setResponseHeaders(std::move(responseHeaders));
    parts.sensor.updateResponseHeadersAndSetupFilters();
    parts.sensor.updateResponseCookies();
    if (parts.healthChecker.isEnabled()) writeHealthCheckHeaders();
    // The chain's description is made only for a log that takes it.
    if (debugLogging_) {
        debugLog("UEM: Processing request data with filter chain: %s", parts.filterChain.describe().c_str());
    }
    forwardFailureReason();
    // Asked only now, because writing the health check headers may have switched injection off a
    // few lines above.
    const bool injecting = parts.sensor.isInjecting();
    // Lets getChangedResponseHeaders free the parts after it has handed out the headers, since no
    // last piece will arrive to do it.
    responseDeclined_ = !injecting;
    return injecting;
}

// Runs one body piece through the bridge and puts the text to send into output. A false return
// means there is nothing to hand back for this piece, and the caller then sets no result. Calls
// that come at the wrong stage throw.
bool NiUemSensorContext::processInjection(const char* bytes, std::size_t length, bool lastChunk, std::string& output) {
    if (parts_ == nullptr) {
        // After the end of the response the piece goes as it came.
        if (length > 0) output.assign(bytes, length);
        return true;
    }
    Parts& parts = *parts_;
    // A piece needs both a request and at least one filter in the chain. These checks throw before
    // the last-piece handling, so the parts stay alive after such a failure.
    if (!parts.requestContext || parts.filterChain.getFirst() == nullptr) {
        throw std::runtime_error("UemSensor not initialized properly");
    }
    if (!parts.sensor.isInjecting()) throw std::runtime_error("UemSensor injection is not active");
    // Pieces before the last leave the parts in place, even when the bridge throws, because more
    // of the response is still to come.
    if (!lastChunk) return parts.bodyBridge.processPiece(bytes, length, lastChunk, output);
    // The response ends with this piece, whatever its outcome.
    bool answered = false;
    // The parts are freed on both ways out, and the exception is passed on afterwards. The bridge
    // itself lives in the parts, so they cannot be freed until processPiece has returned or
    // thrown.
    try {
        answered = parts.bodyBridge.processPiece(bytes, length, lastChunk, output);
    } catch (...) {
        freeParts();
        throw;
    }
    freeParts();
    return answered;
}

void NiUemSensorContext::isUemWebRequest(const NiCallFrame& frame) {
    answerBoolean(frame, [](NiUemSensorContext& self) {
        // While the parts live the sensor is asked afresh; afterwards the value saved by freeParts
        // is used.
        return self.parts_ != nullptr ? self.parts_->sensor.isSpecialRequest() : self.finishedSpecial_;
    });
}

void NiUemSensorContext::isInjecting(const NiCallFrame& frame) {
    answerBoolean(frame, [](NiUemSensorContext& self) {
        return self.parts_ != nullptr ? self.parts_->sensor.isInjecting() : self.finishedInjecting_;
    });
}

void NiUemSensorContext::getServerId(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        Self self(args);
        // serverId_ lies in the object itself and not in the parts, so it can still be read after
        // the response has ended.
        const std::int32_t id = self.value()->serverId_;
        args.setResult(v8::Integer::New(v8::Isolate::GetCurrent(), id), "number", [id] { return std::to_string(id); });
    } catch (const std::exception& error) {
        logWarning(error);
    }
}

void NiUemSensorContext::getMobileTag(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        Self self(args);
        const std::string& tag = self.value()->mobileTag_;
        // With no tag the call ends without setting a result, so JavaScript can tell this from a
        // tag.
        if (tag.empty()) return;
        args.setResult(NiUtil::marshall(tag), "String", tag);
    } catch (const std::exception& error) {
        logWarning(error);
    }
}

void NiUemSensorContext::handleRequest(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        // The parameters are declared in the order of the JavaScript arguments, trace first and
        // serial number second.
        NiParam<NiTypes::Wrapped<NiTessline>> trace(args);
        NiParam<NiTypes::Int> serialNo(args);
        Self self(args);
        const HandleRequestResult result =
            self.value()->processHandleRequest(trace.value().value.handle, serialNo.value());
        v8::Isolate* isolate = v8::Isolate::GetCurrent();
        const UemPropertyNames& names = UemPropertyNames::get(isolate);
        // Keys and values are paired by position here and in both uses below, so a new entry has
        // to go into both arrays, and the count of 3 changes with them.
        const v8::Local<v8::Name> keys[] = {names.isSpecialRequest.Get(isolate), names.postBodyNeeded.Get(isolate),
                                            names.maxPostBodySize.Get(isolate)};
        const v8::Local<v8::Value> values[] = {
            v8::Boolean::New(isolate, result.isSpecialRequest), v8::Boolean::New(isolate, result.postBodyNeeded),
            v8::Number::New(isolate, static_cast<double>(static_cast<std::uint64_t>(result.maxPostBodySize)))};
        // The usual answer is the template's; another has its values set.
        v8::Local<v8::Object> answer = newRequestObject(isolate, &RequestTemplates::handled);
        // Without a template the object is built with all three properties. A template object
        // already holds false, false and 0, so it is left alone unless at least one value differs,
        // and then all three are written.
        if (answer.IsEmpty()) {
            answer = NiUtil::newObject(keys, values, 3);
        } else if (result.isSpecialRequest || result.postBodyNeeded || result.maxPostBodySize != 0) {
            const v8::Local<v8::Context> here = isolate->GetCurrentContext();
            for (std::size_t i = 0; i < 3; ++i) answer->CreateDataProperty(here, keys[i], values[i]).Check();
        }
        args.setResult(answer, "Object", "<object instance>");
    } catch (const std::exception& error) {
        logWarning(error);
    }
}

void NiUemSensorContext::responseStarted(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiParam<NiTypes::StringMap> headers(args);
        Self self(args);
        // The decoded map is moved on into the request context, so headers must not be read after
        // this line.
        const bool injecting = self.value()->processResponseStarted(std::move(headers.value()));
        args.setResult(v8::Boolean::New(v8::Isolate::GetCurrent(), injecting), "boolean", injecting ? "1" : "0");
    } catch (const std::exception& error) {
        logWarning(error);
    }
}

void NiUemSensorContext::getChangedRequestHeaders(const NiCallFrame& frame) {
    // Hands out the map behind getRequestHeaderMap as it stands. The parts are kept, because the
    // response is still to be handled.
    answerHeaders(
        frame, [](const UemRequestContext& request) -> const StringMapI& { return request.getRequestHeaderMap(); },
        false);
}

void NiUemSensorContext::getChangedResponseHeaders(const NiCallFrame& frame) {
    // The true lets a declined response end here: its parts are freed after the headers are copied
    // out, and a second call then answers with an empty map.
    answerHeaders(
        frame,
        [](const UemRequestContext& request) -> const StringMapI& { return request.getChangedResponseHeaders(); },
        true);
}

void NiUemSensorContext::injectJsAgentTag(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiParam<NiTypes::Buffer> chunk(args, NiInternal::NiParamBase::ALLOW_NULL);
        NiParam<NiTypes::Boolean> lastChunk(args);
        Self self(args);
        const char* bytes = nullptr;
        std::size_t length = 0;
        // A null chunk leaves a null pointer and length 0, so JavaScript can end the response with
        // a last call that carries no data.
        if (chunk.isGiven()) {
            bytes = node::Buffer::Data(chunk.value());
            length = node::Buffer::Length(chunk.value());
        }
        std::string output;
        // Without an answer from the bridge no result is set, which is different from an empty
        // buffer.
        if (!self.value()->processInjection(bytes, length, lastChunk.value(), output)) return;
        // Taken before output is moved, since the result text needs the size later.
        const std::size_t size = output.size();
        v8::Local<v8::Object> buffer = toBuffer(std::move(output));
        args.setResult(buffer, "Object", [size] { return std::to_string(size) + " bytes"; });
    } catch (const std::exception& error) {
        logHandlerFailure(util::Log::LOG_WARNING, "UemSensorContext: Failed to inject jsagent tag: %s", error.what());
    }
}

// Stores the request body and lets the sensor answer the special request that was waiting for it.
// Without a live request the body is ignored and the answer is false.
void NiUemSensorContext::updateRequestBody(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        NiParam<NiTypes::Buffer> body(args);
        Self self(args);
        NiUemSensorContext* native = self.value();
        bool answered = false;
        UemRequestContext* request = native->requestContextOrNull();
        if (request != nullptr) {
            std::size_t length = node::Buffer::Length(body.value());
            // An oversized body is cut to one byte more than the limit, so it still shows as too
            // long without being copied whole. With a limit of 1000, a body of 5000 bytes is
            // stored as 1001, and one of exactly 1000 stays complete. A limit of 0 means no cut.
            if (native->maxPostBodySize_ > 0 && length > static_cast<std::uint64_t>(native->maxPostBodySize_)) {
                length = static_cast<std::size_t>(native->maxPostBodySize_) + 1;
            }
            request->setRequestBody(std::string(node::Buffer::Data(body.value()), length));
            answered = native->parts_->sensor.handleSpecialWebRequest();
        }
        args.setResult(v8::Boolean::New(v8::Isolate::GetCurrent(), answered), "boolean", answered ? "1" : "0");
    } catch (const std::exception& error) {
        logWarning(error);
    }
}

void NiUemSensorContext::getResponseStatus(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        Self self(args);
        NiUemSensorContext* native = self.value();
        const UemRequestContext* request = native->requestContextOrNull();
        // A live request gives its current status, an object that never had a request gives 0, and
        // a finished one gives the status saved when its parts were freed.
        const std::int32_t status = request != nullptr   ? request->getResponseStatus()
                                    : native->hasParts() ? 0
                                                         : native->finishedResponseStatus_;
        args.setResult(v8::Integer::New(v8::Isolate::GetCurrent(), status), "number",
                       [status] { return std::to_string(status); });
    } catch (const std::exception& error) {
        logWarning(error);
    }
}

void NiUemSensorContext::getResponseBody(const NiCallFrame& frame) {
    try {
        NiArgs args(frame);
        Self self(args);
        NiUemSensorContext* native = self.value();
        const UemRequestContext* request = native->requestContextOrNull();
        // An object that never had a request sets no result.
        if (request == nullptr && native->hasParts()) return;
        // Only an injected response frees the parts: the agent gave it no body of its own.
        static const std::string finishedBody;
        const std::string& body = request != nullptr ? request->getResponseBody() : finishedBody;
        native->debugLog("UEM: Response body size: %u", static_cast<unsigned>(body.size()));
        // toBuffer takes its text by value, so the body is copied here and the request context
        // keeps its own.
        args.setResult(toBuffer(body), "Object", [&body] { return std::to_string(body.size()) + " bytes"; });
    } catch (const std::exception& error) {
        logWarning(error);
    }
}

}  // namespace NativeInterface
}  // namespace Node
