// The peers of the beacon request fuzz targets: a request on the monitor
// signal URL kept in memory (POST unless told otherwise), an agent context
// with a known cluster time and hourly log throttles, a report proxy that
// keeps every message of one content type, and the sensor answering such a
// request for the default application "shop", which captures the request
// header "X-Captured" and the cookie "c1". Fuzz-only; one thread.
#pragma once

#include <strings.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../../technology/test/FixedClusterClock.h"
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
#include "util/LogThrottle.h"
#include "util/RandomGenerator.h"
#include "util/Url.h"

namespace beaconfuzz {

using HeaderList = technology::ws::RequestContext::HeaderList;

inline bool find(const HeaderList& headers, const std::string& name, std::string& value) {
    for (const auto& header : headers) {
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0 && !header.second.empty()) {
            value = header.second;
            return true;
        }
    }
    return false;
}

inline void put(HeaderList& headers, const std::string& name, const std::string& value) {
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
    void putSetCookieHeader(std::string value) override { responseHeaders.emplace_back("Set-Cookie", value); }
};

class Context : public technology::ws::AgentContext {
public:
    explicit Context(std::uint32_t agentId = 7) : agentId_(agentId) {}

    technology::ws::ConditionalLog* getLog() override { return nullptr; }
    std::shared_ptr<const technology::ws::config::WebserverConfiguration> getWebserverConfiguration() override {
        return nullptr;
    }
    std::uint32_t getAgentId() override { return agentId_; }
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
    std::uint32_t agentId_;
    technologytest::FixedClusterClock clock_;
    util::RandomGenerator random_;
    std::atomic<std::int32_t> visits_{0};
    std::atomic<std::int64_t> cell_{0};
    std::atomic<std::int32_t> counters_[jsAgentCounterCount] = {};
    util::LogThrottle throttles_[logThrottleCount] = {util::LogThrottle(3600), util::LogThrottle(3600),
                                                      util::LogThrottle(3600), util::LogThrottle(3600)};
    uem::InjectionStatusTable statusTable_;
};

// Aborts on a message of another content type than the one given (60, UEM
// signal, unless told otherwise) or not addressed to one of the configured
// servers (3 and 7).
class Proxy : public uem::UemReportProxy {
public:
    explicit Proxy(std::int32_t contentType = 60) : contentType_(contentType) {}

    std::vector<std::vector<std::uint8_t>> sent;
    std::unique_ptr<correlation::AttachmentVisitor> createAttachmentVisitor(std::int32_t) override {
        return std::make_unique<correlation::NoopAttachmentVisitor>();
    }
    void send(std::int32_t serverId, std::int32_t contentType, const std::vector<std::uint8_t>& bytes) override {
        if (contentType != contentType_ || (serverId != 3 && serverId != 7)) abort();
        sent.push_back(bytes);
    }

private:
    std::int32_t contentType_;
};

inline bool sameText(const Protocols__Dispatching__String* text, std::string_view expected) {
    return text != nullptr && text->has_value &&
           std::string_view(reinterpret_cast<const char*>(text->value.data), text->value.len) == expected;
}

// The next NUL-separated part of the input from `at`; empty past its end.
inline std::string part(const std::string& input, std::size_t& at) {
    if (at > input.size()) return std::string();
    const std::size_t end = input.find('\0', at);
    std::string text = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? input.size() + 1 : end + 1;
    return text;
}

// The pieces of the text between separators (one more than separators).
inline std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
        pieces.push_back(text.substr(start, end - start));
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// Letters and digits stay, a blank becomes '+' where asked, every other byte
// %XX.
inline std::string formEncode(const std::string& text, bool blankAsPlus) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) {
            out += c;
        } else if (blankAsPlus && byte == ' ') {
            out += '+';
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

// An optional sign and 1 or more decimal digits within 32 bits; `value`
// stays as it was otherwise.
inline bool readServerId(const std::string& text, std::int32_t& value) {
    std::size_t at = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    if (at == text.size()) return false;
    std::int64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
        magnitude = magnitude * 10 + (text[at] - '0');
        if (magnitude > 2147483648LL) return false;
    }
    const std::int64_t signedValue = !text.empty() && text[0] == '-' ? -magnitude : magnitude;
    if (signedValue > 2147483647LL) return false;
    value = static_cast<std::int32_t>(signedValue);
    return true;
}

constexpr std::size_t MAX_BEACON_SIZE = 4096;

// Answers the request through the sensor as the Node adapter does; aborts
// unless the answer is 200 with an "OK(fuzz)" or "FL(fuzz" reply, exactly an
// OK answer sent one message and no response header carries a line break.
// True for an OK answer.
inline bool answer(Request& request, Proxy& proxy) {
    // Configured in place: a configuration cannot be copied or moved.
    static technology::ws::config::WebserverConfiguration config;
    static const bool configured = [] {
        auto& uem = config.uemSensorConfig;
        uem.uemSensorEnabled.get() = true;
        uem.monitorSignalName.get() = "corvaLineMonitor";
        uem.monitorSignalNames.get() = {"corvaLineMonitor"};
        uem.defaultUemApplication.name.get() = "shop";
        uem.defaultUemApplication.cookieAppId.get() = "shop";
        uem.defaultUemApplication.rumEnabled.get() = true;
        uem.defaultUemApplication.uemBeaconMaxSize.get() = MAX_BEACON_SIZE;
        uem.captureBeaconRequestHeaders.get() = {"X-Captured"};
        uem.captureBeaconCookies.get() = {"c1"};
        config.serverIds.get() = {3, 7};
        return true;
    }();
    static_cast<void>(configured);
    static Context context;
    uem::InjectionStatusTable statusTable;
    uem::HealthCheck health;
    health.start(&request, &statusTable);
    technology::ws::filter::DataStreamFilterChain chain;
    uem::UemSensor sensor;
    sensor.configure(&config, &health, &context, &request, &proxy, &chain, 0, 0, true, false);
    sensor.handleSession(0);
    if (!sensor.isSpecialRequest() || !sensor.handleSpecialWebRequest() || request.status != 200) abort();
    const bool ok = request.responseBody.compare(0, 8, "OK(fuzz)") == 0;
    if (!ok && request.responseBody.compare(0, 7, "FL(fuzz") != 0) abort();
    if (proxy.sent.size() != (ok ? 1u : 0u)) abort();
    for (const auto& header : request.responseHeaders) {
        if (header.second.find_first_of("\r\n") != std::string::npos) abort();
    }
    return ok;
}

// The one message the proxy was given, read by protobuf-c; aborts when it
// does not read. The caller frees it.
inline Protocols__Messages__UemSignalMessage* unpackSent(const Proxy& proxy) {
    const std::vector<std::uint8_t>& bytes = proxy.sent.at(0);
    Protocols__Messages__UemSignalMessage* message =
        protocols__messages__uem_signal_message__unpack(nullptr, bytes.size(), bytes.data());
    if (message == nullptr) abort();
    return message;
}

}  // namespace beaconfuzz
