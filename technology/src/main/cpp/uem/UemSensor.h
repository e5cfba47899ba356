// The per-request driver of real-user monitoring: decides whether monitoring
// is active for the request, selects its application, decides whether the
// browser agent tag goes into the response and records why not, adds the
// application and origin headers to the request, and builds the response's
// filter chain. One sensor per request, owned by the request's sensor
// context; everything it is given by configure is borrowed. The request's
// thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "technology/ws/ContentTypeInfo.h"
#include "uem/AppDetectionInfo.h"
#include "uem/InjectionBehavior.h"
#include "uem/UemSessionState.h"
#include "util/ImmutableOptionalBool.h"
#include "util/Url.h"

namespace technology {
namespace ws {
class AgentContext;
class CompressionHandler;
class ConditionalLog;
class RequestContext;
namespace config {
class WebserverConfiguration;
}
namespace filter {
class DataStreamFilterChain;
}
}  // namespace ws
}  // namespace technology

namespace uem {

class HealthCheck;
class SpecialRequest;
class UemReportProxy;
struct UemApplication;

class UemSensor {
public:
    struct BodyRequirements {
        bool isSpecialRequest = false;
        bool postBodyNeeded = false;
        std::int64_t maxPostBodySize = 0;
    };

    UemSensor();
    ~UemSensor();
    UemSensor(const UemSensor&) = delete;
    UemSensor& operator=(const UemSensor&) = delete;

    // Binds the request's collaborators and decides. Requires: config, health
    // and request are not null. A second call throws "state == UNSET".
    void configure(const technology::ws::config::WebserverConfiguration* config, HealthCheck* health,
                   technology::ws::AgentContext* agentContext, technology::ws::RequestContext* request,
                   UemReportProxy* reportProxy, technology::ws::filter::DataStreamFilterChain* filterChain,
                   std::int32_t requestHash, std::int32_t randomId, bool compressInjectedResponse, bool passive);

    void handleSession(std::int32_t serverId);
    // Requires: the application, the request and the report proxy.
    void startRequest(bool skipApplicationInfo);
    // After startRequest: writes the UEM web-request attachment unless it is
    // suppressed or the path is blocked, then adapts the request headers of an
    // injecting request. Throws "state != UNSET" before configure.
    void completeRequestStart(bool suppressAttachment = false, bool pathBlocked = false);
    void updateRequestHeaders();

    // Response side: decides from the response headers whether the tag goes
    // in and builds the filter chain; answers the decision.
    bool updateResponseHeadersAndSetupFilters();
    void updateResponseCookies();
    // The chain's outcome for the response.
    void onLastFragment(bool injected, bool utf32);
    void setInjectionFailureReason(std::int32_t reason);
    void disableInjection();

    BodyRequirements getBodyRequirements();
    // Answers the special request in place of the application; false (and
    // nothing changed) when the request is not special.
    bool handleSpecialWebRequest();

    // Reading these before configure throws "state != UNSET".
    bool isInjecting() const;
    bool isUemEnabled() const;
    bool isSessionHandlingApplicable();
    bool isSpecialRequest() const { return specialRequest_ != nullptr; }
    const SpecialRequest* getSpecialRequest() const { return specialRequest_.get(); }

    const char* getPathBlockedReason() const { return pathBlockedReason_; }
    const InjectionBehavior& getInjectionBehavior() const { return injectionBehavior_; }
    const UemApplication* getApplication() const { return uemApplication_.get(); }
    bool isUseDebugAgent() const { return useDebugAgent_; }
    std::int32_t getServerIdFromPageContext() const { return serverIdFromPageContext_; }
    std::int32_t getServerIdFromSessionState() const { return serverIdFromSessionState_; }
    const std::string& getCookieDomain() const { return cookieDomain_; }
    // -1 until a failure reason is recorded.
    std::int32_t getInjectionFailureReason() const { return injectionFailureReason_; }
    bool isApplicationInfoWritten() const { return applicationInfoWritten_; }
    // The browser agent tag for the response.
    std::string getHtmlForInjection();
    // The same written into html, whose room is reused.
    void renderHtmlForInjection(std::string& html);
    // Whether the response may receive the tag; records why not.
    bool checkResponseHeaders();
    // "X-vemor-JS-Agent", or "X-corvaLine-JS-Agent" in the classic-product mode.
    const char* getJSAgentResponseHeaderName2() const;

private:
    UemSessionState* sessionStateOrNull() { return sessionState_.has_value() ? &*sessionState_ : nullptr; }
    void parseDebugAgentCookie(bool& flag);
    void retrieveServerIdsFromCookies();
    void selectAppConfigAndSpecialRequest();
    // The special request of the request, or null.
    std::unique_ptr<SpecialRequest> setupSpecialRequest();
    std::unique_ptr<SpecialRequest> setupAgentSpecialRequest(const util::Url& url);
    void addApplicationRequestHeader();
    void decideInjection();
    bool checkInjectionPreventingHeaders();
    bool checkInjectionPreventingRequestURISuffixes(const std::string& path);
    void writeApplicationInfoToReport();
    // The UEM web-request attachment: only for an active sensor, a session
    // with an id and a request whose application report was written.
    bool shouldCreateUemAttachments() const;
    void maybeWriteUemAttachment(bool suppress, bool pathBlocked);
    void writeUemAttachment();
    void prepareFilters(bool withInjector);
    // The request's compression handler, initialised (headers adapted) on
    // the first call; null when the context has none.
    technology::ws::CompressionHandler* initializeCompression();
    const technology::ws::ContentTypeInfo* getResponseContentType();
    void setInjectionResponseHeaders(const char* value);
    void modifyEntityTags();
    // One field of the UEM health-check attachment: the text when given, else the number.
    void writeHealthCheckField(std::int32_t field, std::int32_t number, const std::string* text);
    void startHealthCheckAttachment();
    bool userAgentDisablesRum() const;
    void setHealthStatus(const char* status);
    // The warning when the session state is missing.
    bool hasSessionState() const;

    util::ImmutableOptionalBool uemActive_;
    const char* pathBlockedReason_ = nullptr;
    InjectionBehavior injectionBehavior_;
    technology::ws::ConditionalLog* log_ = nullptr;
    technology::ws::RequestContext* request_ = nullptr;
    const technology::ws::config::WebserverConfiguration* config_ = nullptr;
    UemReportProxy* uemReportProxy_ = nullptr;
    technology::ws::filter::DataStreamFilterChain* filterChain_ = nullptr;
    std::int32_t requestHash_ = 0;
    std::int32_t randomId_ = 0;
    HealthCheck* healthChecker_ = nullptr;
    std::unique_ptr<UemApplication> uemApplication_;
    // Shared with the thread's last parsed content type.
    std::shared_ptr<const technology::ws::ContentTypeInfo> contentType_;
    std::unique_ptr<SpecialRequest> specialRequest_;
    bool useDebugAgent_ = false;
    std::int32_t serverIdFromPageContext_ = 0;
    std::int32_t serverIdFromSessionState_ = 0;
    // In place: made for every request.
    std::optional<UemSessionState> sessionState_;
    technology::ws::AgentContext* agentContext_ = nullptr;
    bool compressInjectedResponse_ = false;
    bool applicationInfoWritten_ = true;
    std::string cookieDomain_;
    bool addOriginUrlHeader_ = false;
    util::Url originUrl_;
    bool injectorInChain_ = false;
    bool healthCheckAttachmentStarted_ = false;
    std::int32_t injectionFailureReason_ = -1;
};

}  // namespace uem
