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

#include "BeaconFuzzPeers.h"
#include "JSONValue.h"
#include "technology/ws/config/WebserverConfiguration.h"
#include "uem/DebugInfoPageSpecialRequest.h"
#include "uem/UemApplication.h"

namespace {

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
    const std::vector<std::string> pieces =
        beaconfuzz::split(std::string(reinterpret_cast<const char*>(data), size), '\0');
    static technology::ws::config::WebserverConfiguration config;
    static beaconfuzz::Context context(0xfedcba98);
    beaconfuzz::Request request;
    request.method = "GET";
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
