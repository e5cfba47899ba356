// A report beacon on arbitrary bytes (the query, then after a NUL the POST
// body, then after another NUL the Cookie header, then the Origin header),
// answered by the sensor as for a Node request: the answer is always 200 with
// an "OK(fuzz)" or "FL(fuzz" reply, exactly the OK beacons are sent, each as
// one UEM signal message that protobuf-c reads back with the query and body
// as received, and no response header carries a line break.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "correlation/NoopAttachmentVisitor.h"
#include "protocols/messages.pb-c.h"
#include "technology/ws/AgentContext.h"
#include "technology/ws/RequestContext.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "uem/HealthCheck.h"
#include "uem/InjectionStatusTable.h"
#include "uem/UemReportProxy.h"
#include "uem/UemSensor.h"
#include "util/IClockProvider.h"
#include "util/LogThrottle.h"
#include "util/RandomGenerator.h"
#include "util/Url.h"

namespace {

using HeaderList = technology::ws::RequestContext::HeaderList;

bool find(const HeaderList& headers, const std::string& name, std::string& value) {
    for (const auto& header : headers) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0 && !header.second.empty()) {
            value = header.second;
            return true;
        }
    }
    return false;
}

void put(HeaderList& headers, const std::string& name, const std::string& value) {
    for (auto& header : headers) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0) {
            header.second = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

class Request : public technology::ws::RequestContext {
public:
    Request() : RequestContext(nullptr, nullptr) {}

    util::Url url;
    HeaderList requestHeaders;
    HeaderList responseHeaders;
    std::string body;
    std::string responseBody;
    int status = -1;

    const util::Url* getRequestUrlParts() override { return &url; }
    bool getRequestHeader(const std::string& name, std::string& value) override {
        return find(requestHeaders, name, value);
    }
    bool getResponseHeader(const std::string& name, std::string& value) override {
        return find(responseHeaders, name, value);
    }
    void removeRequestHeader(const char*) override {}
    void removeResponseHeader(const char*) override {}
    const char* getRequestUri() override { return "/corvaLineMonitor"; }
    bool setResponseBody(const std::string& value) override {
        responseBody = value;
        return true;
    }
    bool setResponseStatus(int value) override {
        status = value;
        return true;
    }
    int getRequestBody(std::string& out, size_t maxSize) override {
        if (body.size() > maxSize) return BODY_TOO_LONG;
        out = body;
        return BODY_COPIED;
    }
    HeaderList getRequestHeaders() override { return requestHeaders; }
    HeaderList getResponseHeaders() override { return responseHeaders; }
    bool beginSpecialResponse() override { return false; }
    void endSpecialResponse() override {}
    std::string getMethod() override { return "POST"; }
    std::string getContextRoot() override { return "/"; }
    std::string getClientIp() override { return "10.0.0.1"; }
    std::string getTechnologyName() override { return "fuzz"; }
    bool needsETagAdaptation() override { return false; }
    RequestContext* getParentRequestContext() override { return nullptr; }
    technology::ws::CompressionHandler* getCompressionHandler() override { return nullptr; }
    bool isInjecting() override { return false; }
    std::string toString() override { return "FuzzRequest"; }

protected:
    void putRequestHeader(const std::string& name, const std::string& value) override {
        put(requestHeaders, name, value);
    }
    void putResponseHeader(const std::string& name, const std::string& value) override {
        put(responseHeaders, name, value);
    }
    void putSetCookieHeader(const std::string& value) override { responseHeaders.emplace_back("Set-Cookie", value); }
};

class Clock : public util::IClockProvider {
public:
    int64_t getTimeMicros() override { return 1700000000000000LL; }
    int64_t getTimeMillis() override { return 1700000000000LL; }
    int64_t getTimeMillis(int64_t localMillis) override { return localMillis; }
    bool hasClusterTime() override { return true; }
};

class Context : public technology::ws::AgentContext {
public:
    technology::ws::ConditionalLog* getLog() override { return nullptr; }
    std::shared_ptr<const technology::ws::config::WebserverConfiguration> getWebserverConfiguration() override {
        return nullptr;
    }
    std::uint32_t getAgentId() override { return 7; }
    util::TimeProvider* getTimeProvider() override { return nullptr; }
    util::IClockProvider* getClusterTimeProvider() override { return &clock_; }
    util::RandomGenerator& getRandomGenerator() override { return random_; }
    std::atomic<std::int32_t>* getVisitCounter(std::uint64_t) override { return &visits_; }
    std::atomic<std::int64_t>* getCounter64Cell(std::uint64_t) override { return &cell_; }
    std::atomic<std::int32_t>* getJsAgentCounters() override { return counters_; }
    util::LogThrottle* getLogThrottles() override { return throttles_; }
    const uem::InjectionStatusTable& getInjectionStatusTable() override { return statusTable_; }
    const technology::ws::AgentContextState& getState() override { abort(); }

private:
    Clock clock_;
    util::RandomGenerator random_;
    std::atomic<std::int32_t> visits_{0};
    std::atomic<std::int64_t> cell_{0};
    std::atomic<std::int32_t> counters_[jsAgentCounterCount] = {};
    util::LogThrottle throttles_[logThrottleCount] = {util::LogThrottle(3600), util::LogThrottle(3600),
                                                      util::LogThrottle(3600), util::LogThrottle(3600)};
    uem::InjectionStatusTable statusTable_;
};

class Proxy : public uem::UemReportProxy {
public:
    std::vector<std::vector<std::uint8_t>> sent;
    std::unique_ptr<correlation::AttachmentVisitor> createAttachmentVisitor(std::int32_t) override {
        return std::make_unique<correlation::NoopAttachmentVisitor>();
    }
    void send(std::int32_t, std::int32_t contentType, const std::vector<std::uint8_t>& bytes) override {
        if (contentType != 60) abort();
        sent.push_back(bytes);
    }
};

bool sameText(const Protocols__Dispatching__String* text, std::string_view expected) {
    return text != nullptr && text->has_value &&
           std::string_view(reinterpret_cast<const char*>(text->value.data), text->value.len) == expected;
}

std::string part(const std::string& input, std::size_t& at) {
    if (at > input.size()) return std::string();
    const std::size_t end = input.find('\0', at);
    std::string piece = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? input.size() + 1 : end + 1;
    return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    const std::string query = part(input, at);
    Request request;
    request.body = part(input, at);
    const std::string cookies = part(input, at);
    const std::string origin = part(input, at);
    if (!request.url.parse("http://shop.example/corvaLineMonitor")) abort();
    request.url.setQuery(query);
    if (!cookies.empty()) request.requestHeaders.emplace_back("Cookie", cookies);
    if (!origin.empty()) request.requestHeaders.emplace_back("Origin", origin);

    // Built once; the configuration cannot be copied.
    static technology::ws::config::WebserverConfiguration config;
    static const bool configured = [] {
        config.uemSensorConfig.uemSensorEnabled.get() = true;
        config.uemSensorConfig.monitorSignalName.get() = "corvaLineMonitor";
        config.uemSensorConfig.monitorSignalNames.get() = {"corvaLineMonitor"};
        config.uemSensorConfig.defaultUemApplication.name.get() = "shop";
        config.uemSensorConfig.defaultUemApplication.cookieAppId.get() = "shop";
        config.uemSensorConfig.defaultUemApplication.rumEnabled.get() = true;
        config.uemSensorConfig.defaultUemApplication.uemBeaconMaxSize.get() = 4096;
        config.serverIds.get() = {3, 7};
        return true;
    }();
    static_cast<void>(configured);
    static Context context;
    uem::InjectionStatusTable statusTable;
    uem::HealthCheck health;
    health.start(&request, &statusTable);
    Proxy proxy;
    technology::ws::filter::DataStreamFilterChain chain;
    uem::UemSensor sensor;
    sensor.configure(&config, &health, &context, &request, &proxy, &chain, 0, 0, true, false);
    if (!sensor.isSpecialRequest() || !sensor.handleSpecialWebRequest() || request.status != 200) abort();

    const bool ok = request.responseBody.compare(0, 8, "OK(fuzz)") == 0;
    if (!ok && request.responseBody.compare(0, 7, "FL(fuzz") != 0) abort();
    if (proxy.sent.size() != (ok ? 1u : 0u)) abort();
    for (const auto& header : request.responseHeaders) {
        if (header.second.find_first_of("\r\n") != std::string::npos) abort();
    }
    if (ok) {
        const std::vector<std::uint8_t>& bytes = proxy.sent[0];
        Protocols__Messages__UemSignalMessage* message =
            protocols__messages__uem_signal_message__unpack(nullptr, bytes.size(), bytes.data());
        if (message == nullptr) abort();
        const bool bodyKept = request.body.size() <= 4096;
        if (!sameText(message->querystring, request.url.getQuery()) ||
            !sameText(message->postbody, bodyKept ? request.body : std::string())) {
            abort();
        }
        protocols__messages__uem_signal_message__free_unpacked(message, nullptr);
    }
    return 0;
}
