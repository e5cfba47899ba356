// The debug information page over arbitrary request headers and cookies. The
// input's NUL-separated pieces are the Cookie header, the x-qvRUM header (left
// out when empty), the application's agent options, then header names and
// values in turn. The page must always be one JSON object that glibc's iconv
// reads as UTF-8 and the agent's JSON parser reads back; a header value that
// is UTF-8 reads back unchanged, and credential and cookie headers and
// cookies other than the agent's own read back masked.
#include <iconv.h>
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "JSONValue.h"
#include "technology/ws/AgentContext.h"
#include "technology/ws/RequestContext.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/DebugInfoPageSpecialRequest.h"
#include "uem/InjectionStatusTable.h"
#include "uem/UemApplication.h"
#include "util/RandomGenerator.h"
#include "util/Url.h"

namespace {

using HeaderList = technology::ws::RequestContext::HeaderList;

class Request : public technology::ws::RequestContext {
public:
    Request() : RequestContext(nullptr, nullptr) {}

    util::Url url;
    HeaderList requestHeaders;

    const util::Url* getRequestUrlParts() override { return &url; }
    bool getRequestHeader(const std::string& name, std::string& value) override {
        for (const auto& header : requestHeaders) {
            if (strcasecmp(header.first.c_str(), name.c_str()) == 0 && !header.second.empty()) {
                value = header.second;
                return true;
            }
        }
        return false;
    }
    bool getResponseHeader(const std::string&, std::string&) override { return false; }
    void removeRequestHeader(const char*) override {}
    void removeResponseHeader(const char*) override {}
    const char* getRequestUri() override { return "/corvaLineMonitor"; }
    bool setResponseBody(const std::string&) override { return true; }
    bool setResponseStatus(int) override { return true; }
    int getRequestBody(std::string&, size_t) override { return BODY_FAILED; }
    HeaderList getRequestHeaders() override { return requestHeaders; }
    HeaderList getResponseHeaders() override { return HeaderList(); }
    bool beginSpecialResponse() override { return false; }
    void endSpecialResponse() override {}
    std::string getMethod() override { return "GET"; }
    std::string getContextRoot() override { return "/"; }
    std::string getClientIp() override { return "10.0.0.1"; }
    std::string getTechnologyName() override { return "Fuzz"; }
    bool needsETagAdaptation() override { return false; }
    RequestContext* getParentRequestContext() override { return nullptr; }
    technology::ws::CompressionHandler* getCompressionHandler() override { return nullptr; }
    bool isInjecting() override { return false; }
    std::string toString() override { return "FuzzRequest"; }

protected:
    void putRequestHeader(const std::string&, const std::string&) override {}
    void putResponseHeader(const std::string&, const std::string&) override {}
    void putSetCookieHeader(const std::string&) override {}
};

class Context : public technology::ws::AgentContext {
public:
    technology::ws::ConditionalLog* getLog() override { return nullptr; }
    std::shared_ptr<const technology::ws::config::WebserverConfiguration> getWebserverConfiguration() override {
        return nullptr;
    }
    std::uint32_t getAgentId() override { return 0xfedcba98; }
    util::TimeProvider* getTimeProvider() override { return nullptr; }
    util::IClockProvider* getClusterTimeProvider() override { return nullptr; }
    util::RandomGenerator& getRandomGenerator() override { return random_; }
    std::atomic<std::int32_t>* getVisitCounter(std::uint64_t) override { return &visits_; }
    std::atomic<std::int64_t>* getCounter64Cell(std::uint64_t) override { return &cell_; }
    std::atomic<std::int32_t>* getJsAgentCounters() override { return counters_; }
    util::LogThrottle* getLogThrottles() override { return nullptr; }
    const uem::InjectionStatusTable& getInjectionStatusTable() override { return statusTable_; }
    const technology::ws::AgentContextState& getState() override { abort(); }

private:
    util::RandomGenerator random_;
    std::atomic<std::int32_t> visits_{0};
    std::atomic<std::int64_t> cell_{0};
    std::atomic<std::int32_t> counters_[jsAgentCounterCount] = {};
    uem::InjectionStatusTable statusTable_;
};

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        pieces.push_back(text.substr(start, end - start));
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// Whether glibc's converter takes the bytes as UTF-8.
bool isUtf8(const std::string& text) {
    static const iconv_t converter = iconv_open("UTF-32LE", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) abort();
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    std::string copy = text;
    char* in = copy.data();
    std::size_t inLeft = copy.size();
    std::vector<char> buffer(4 * copy.size() + 4);
    char* out = buffer.data();
    std::size_t outLeft = buffer.size();
    return iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1) && inLeft == 0;
}

bool isMaskedHeader(const std::string& name) {
    for (const char* masked : {"Cookie", "Authorization", "Proxy-Authorization", "x-qvRUM"}) {
        if (strcasecmp(name.c_str(), masked) == 0) return true;
    }
    return false;
}

bool isOwnCookie(const std::string& name) {
    for (const char* own : {"qvCookie", "qvPC", "qvLatC", "qvAdk", "qvUseDebugAgent"}) {
        if (name == own) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> pieces = split(std::string(reinterpret_cast<const char*>(data), size));
    static technology::ws::config::WebserverConfiguration config;
    static Context context;
    Request request;
    if (!request.url.parse("http://shop.example/corvaLineMonitor?debuginfo")) abort();
    if (!pieces[0].empty()) request.requestHeaders.emplace_back("Cookie", pieces[0]);
    if (pieces.size() > 1 && !pieces[1].empty()) request.requestHeaders.emplace_back("x-qvRUM", pieces[1]);
    const std::string agentOptions = pieces.size() > 2 ? pieces[2] : std::string();
    config.uemSensorConfig.defaultUemApplication.agentOptions.get() = agentOptions;
    for (std::size_t i = 3; i + 1 < pieces.size(); i += 2) {
        request.requestHeaders.emplace_back(pieces[i], pieces[i + 1]);
    }

    uem::UemApplication application;
    application.webConfiguration = &config.uemSensorConfig.defaultUemApplication;
    uem::DebugInfoPageSpecialRequest page(context, request, config, nullptr);
    page.setApplicationConfiguration(&application);
    const std::string json = page.buildDebugInfo();

    if (!isUtf8(json)) abort();
    const std::unique_ptr<JSONValue> parsed(JSON::parse(json.c_str()));
    if (parsed == nullptr || !parsed->isObject() || parsed->countChildren() != 15) abort();
    const JSONValue* headers = parsed->child("requestHeaders");
    const JSONValue* cookies = parsed->child("cookies");
    if (headers == nullptr || !headers->isObject() || cookies == nullptr || !cookies->isObject()) abort();
    for (const auto& header : request.requestHeaders) {
        // Names that are no UTF-8 (or hold U+FFFD) may share one key.
        if (!isUtf8(header.first) || header.first.find("\xef\xbf\xbd") != std::string::npos) continue;
        const JSONValue* value = headers->child(header.first.c_str());
        if (value == nullptr || !value->isString()) abort();
        if (isMaskedHeader(header.first)) {
            if (value->asString() != uem::DebugInfoPageSpecialRequest::MASK) abort();
            continue;
        }
        std::size_t named = 0;
        for (const auto& other : request.requestHeaders) named += other.first == header.first ? 1 : 0;
        if (named == 1 && isUtf8(header.second) && value->asString() != header.second) abort();
    }
    for (const auto& cookie : cookies->asObject()) {
        if (!cookie.second->isString()) abort();
        if (!isOwnCookie(cookie.first) && cookie.second->asString() != uem::DebugInfoPageSpecialRequest::MASK) abort();
    }
    const JSONValue* options = parsed->child("agentOptions");
    if (options == nullptr || (isUtf8(agentOptions) && options->asString() != agentOptions)) abort();
    return 0;
}
