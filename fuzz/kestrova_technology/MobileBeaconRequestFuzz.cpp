// A mobile beacon (query type=m) on arbitrary bytes, answered by the sensor
// as for a Node request. The first byte chooses the form (bit 0) and the
// method (bit 1: GET):
// - raw: the rest is the query after "type=m&", then after a NUL the body;
// - built: the rest gives (NUL-separated) the app, srvid, va and ns values,
//   which are form-encoded into the query, and a body.
// The answer is always 200 and either "type=m&cp=0" or the configuration
// (server id one of the cluster's, mp only for ns=1); mobile RUM is on exactly
// when the beacon names an application and, with the injection percentage at
// 0, the agent version is given and does not begin with "6."; a POST with a
// body within the limit is sent once, to one of the cluster's servers, as a
// mobile signal message that protobuf-c reads back with the query and body
// as received; the built form's srvid reads as an optional sign and decimal
// digits within 32 bits, else 0.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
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
#include "uem/MobileBeaconNGSpecialRequest.h"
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
    std::string method = "POST";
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
    std::string getMethod() override { return method; }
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
    struct Sent {
        std::int32_t serverId;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Sent> sent;
    std::unique_ptr<correlation::AttachmentVisitor> createAttachmentVisitor(std::int32_t) override {
        return std::make_unique<correlation::NoopAttachmentVisitor>();
    }
    void send(std::int32_t serverId, std::int32_t contentType, const std::vector<std::uint8_t>& bytes) override {
        if (contentType != 122) abort();
        sent.push_back(Sent{serverId, bytes});
    }
};

constexpr std::size_t maxBeaconSize = 4096;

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

// Letters and digits stay, every other byte %XX.
std::string formEncode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

// An optional sign and 1 or more decimal digits within 32 bits, else 0.
std::int32_t serverIdOf(const std::string& text) {
    std::size_t at = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    if (at == text.size()) return 0;
    std::int64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return 0;
        magnitude = magnitude * 10 + (text[at] - '0');
        if (magnitude > 2147483648LL) return 0;
    }
    const std::int64_t value = !text.empty() && text[0] == '-' ? -magnitude : magnitude;
    return value > 2147483647LL ? 0 : static_cast<std::int32_t>(value);
}

struct Expected {
    std::optional<bool> enabled;
    std::optional<std::int32_t> serverId;
    std::optional<bool> newSession;
    std::string application;
};

const technology::ws::config::WebserverConfiguration& configuration() {
    static technology::ws::config::WebserverConfiguration config;
    static const bool configured = [] {
        auto& uem = config.uemSensorConfig;
        uem.uemSensorEnabled.get() = true;
        uem.monitorSignalName.get() = "corvaLineMonitor";
        uem.monitorSignalNames.get() = {"corvaLineMonitor"};
        uem.defaultUemApplication.rumEnabled.get() = true;
        uem.defaultUemApplication.injectionPercentage.get().setPercentage(0);
        uem.defaultMobileApplication.mobileBeaconMaxSize.get() = maxBeaconSize;
        config.serverIds.get() = {3, 7};
        return true;
    }();
    static_cast<void>(configured);
    return config;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    Request request;
    request.method = (data[0] & 2) != 0 ? "GET" : "POST";
    Expected expected;
    std::size_t at = 0;
    std::string query = "type=m&";
    if ((data[0] & 1) == 0) {
        query += part(input, at);
    } else {
        const std::string app = part(input, at);
        const std::string srvid = part(input, at);
        const std::string va = part(input, at);
        const std::string ns = part(input, at);
        // Empty pieces stand for absent parameters, except for the app.
        query += "app=" + formEncode(app);
        if (!srvid.empty()) query += "&srvid=" + formEncode(srvid);
        if (!va.empty()) query += "&va=" + formEncode(va);
        if (!ns.empty()) query += "&ns=" + formEncode(ns);
        expected.enabled = !app.empty() && !va.empty() && va.compare(0, 2, "6.") != 0;
        if (!app.empty()) {
            expected.serverId = serverIdOf(srvid);
            expected.newSession = ns == "1";
        }
        expected.application = app;
    }
    request.body = part(input, at);
    if (!request.url.parse("http://shop.example/corvaLineMonitor")) abort();
    request.url.setQuery(query);

    static Context context;
    uem::InjectionStatusTable statusTable;
    uem::HealthCheck health;
    health.start(&request, &statusTable);
    Proxy proxy;
    technology::ws::filter::DataStreamFilterChain chain;
    uem::UemSensor sensor;
    sensor.configure(&configuration(), &health, &context, &request, &proxy, &chain, 0, 0, true, false);
    const auto* beacon = dynamic_cast<const uem::MobileBeaconNGSpecialRequest*>(sensor.getSpecialRequest());
    if (beacon == nullptr) abort();
    if (expected.enabled && beacon->isEnabled() != *expected.enabled) abort();
    if (expected.serverId && beacon->getServerId() != *expected.serverId) abort();
    if (expected.newSession && beacon->isNewSession() != *expected.newSession) abort();
    if (!sensor.handleSpecialWebRequest() || request.status != 200) abort();

    const std::string& answer = request.responseBody;
    if (!beacon->isEnabled()) {
        if (answer != "type=m&cp=0" || !proxy.sent.empty()) abort();
        return 0;
    }
    const std::string head = "type=m&si=120&cl=1&cr=1&er=1&bn=corvaLineMonitor&id=";
    if (!startsWith(answer, head)) abort();
    const std::string tail = answer.substr(head.size());
    if (!startsWith(tail, "3&tc=100") && !startsWith(tail, "7&tc=100")) abort();
    const std::string weight = tail.substr(8);
    if (beacon->isNewSession() ? !startsWith(weight, "&mp=") : !weight.empty()) abort();

    const bool sent = request.method == "POST" && request.body.size() <= maxBeaconSize;
    if (proxy.sent.size() != (sent ? 1u : 0u)) abort();
    if (!sent) return 0;
    if (proxy.sent[0].serverId != 3 && proxy.sent[0].serverId != 7) abort();
    const std::vector<std::uint8_t>& bytes = proxy.sent[0].bytes;
    Protocols__Messages__QvangMobileSignalMessage* message =
        protocols__messages__qvang_mobile_signal_message__unpack(nullptr, bytes.size(), bytes.data());
    if (message == nullptr) abort();
    const bool same =
        sameText(message->query, query) && sameText(message->requesturl, "http://shop.example/corvaLineMonitor") &&
        (expected.application.empty() || sameText(message->applicationname, expected.application)) &&
        message->has_crashreportstate && message->crashreportstate == 1 && message->has_crashreport &&
        std::string_view(reinterpret_cast<const char*>(message->crashreport.data), message->crashreport.len) ==
            request.body;
    protocols__messages__qvang_mobile_signal_message__free_unpacked(message, nullptr);
    if (!same) abort();
    return 0;
}
