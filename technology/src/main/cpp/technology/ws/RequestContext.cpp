/*
 * Checks names and values for CR, LF and NUL before the adapter's put methods see them, and keeps
 * what it has read of the request: cookies, client address and user agent. Cookies are parsed on
 * first need; a change goes into the parsed collection first, and the whole header is then
 * rewritten from it. Response cookies are put together from pieces and pass the same check as the
 * other setters. Long texts borrow their room from TextStock and hand it back when done.
 */
#include "technology/ws/RequestContext.h"

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "technology/ws/filter/TextStock.h"
#include "util/ForwardedHeaders.h"

namespace technology {
namespace ws {

namespace {

const char cookieHeader[] = "Cookie";
const char rumCookieHeader[] = "x-qvRUM";
const char setCookieHeader[] = "Set-Cookie";

bool isHeaderBreak(char c) {
    // One comparison for the usual byte: every break is below 14.
    return static_cast<unsigned char>(c) <= '\r' && (c == '\r' || c == '\n' || c == '\0');
}

bool hasHeaderBreak(std::string_view text) {
    // Eight bytes a step: cookie texts are long, and a word none of whose
    // bytes is below 14 holds no break.
    const char* bytes = text.data();
    const std::size_t length = text.size();
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        // Copied because the text may start at any address. Byte order does not matter: the test
        // only asks whether some byte is low.
        std::memcpy(&word, bytes + i, sizeof(word));
        // Taking 14 from a byte below 14 sets its top bit, and ~word leaves out bytes whose top
        // bit was set before. A borrow into the next byte starts only at a byte that is itself
        // below 14, so a zero result is exact. A hit still needs the byte loop: a tab (9) gives
        // 0xFB and counts as low, but is no break.
        if (((word - 0x0E0E0E0E0E0E0E0EULL) & ~word & 0x8080808080808080ULL) == 0) continue;
        for (std::size_t j = i; j < i + 8; ++j) {
            if (isHeaderBreak(bytes[j])) return true;
        }
    }
    // The last zero to seven bytes, or the whole of a text shorter than eight.
    for (; i < length; ++i) {
        if (isHeaderBreak(bytes[i])) return true;
    }
    return false;
}

// A domain taken over from request text must be a plain host name.
bool isPlainDomain(const std::string& domain) {
    // An empty domain passes, so the caller tests for that itself. A ';' or a blank fails, which
    // keeps a text such as "a.example; Path=/x" from adding attributes to the cookie.
    for (char c : domain) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!plain) return false;
    }
    return true;
}

// The list is the caller's temporary copy and lives until this call returns, so a callback may
// change headers without disturbing the walk. It must not keep the reference it is given.
void forEachHeader(const RequestContext::HeaderList& headers, const char* name,
                   const RequestContext::HeaderCallback& callback) {
    for (const auto& header : headers) {
        if (strcasecmp(header.first.c_str(), name) == 0 && !callback(header.second)) return;
    }
}

}  // namespace

RequestContext::RequestContext(ConditionalLog* parentLog, util::IClockProvider* clock) : debugLog_(parentLog, clock) {
    // The five name pointers have no initial value of their own; without this call the getters
    // would return garbage. They point to literals, so nothing is freed.
    useLegacyCookieNames(false);
}

RequestContext::~RequestContext() { filter::TextStock::give(userAgent_); }

void RequestContext::useLegacyCookieNames(bool legacy) {
    sessionCookieName_ = legacy ? "qjsession" : "qvCookie";
    pageContextCookieName_ = legacy ? "qjpc" : "qvPC";
    latencyCookieName_ = legacy ? "qjlatency" : "qvLatC";
    refererHeaderName_ = legacy ? "x-qjreferer" : "x-qvreferer";
    pageContextHeaderName_ = legacy ? "x-qjpc" : "x-qvPC";
}

void RequestContext::forEachRequestHeader(const char* name, const HeaderCallback& callback) {
    forEachHeader(getRequestHeaders(), name, callback);
}

void RequestContext::forEachResponseHeader(const char* name, const HeaderCallback& callback) {
    forEachHeader(getResponseHeaders(), name, callback);
}

bool RequestContext::isSafeHeaderText(const char* what, std::string_view name, const std::string& value) {
    if (!hasHeaderBreak(name) && !hasHeaderBreak(value)) return true;
    // The line tells the kind of header but not the refused text, whose breaks would otherwise end
    // up in the log.
    KESTROVA_WS_DEBUG(&debugLog_, DebugCategory::RUM, "%s %s refused: the name or value holds CR, LF or NUL",
                      toString().c_str(), what);
    return false;
}

void RequestContext::setRequestHeader(const std::string& name, const std::string& value) {
    if (isSafeHeaderText("request header", name, value)) putRequestHeader(name, value);
}

void RequestContext::setResponseHeader(const std::string& name, const std::string& value) {
    if (isSafeHeaderText("response header", name, value)) putResponseHeader(name, value);
}

void RequestContext::setRequestHeader(const char* name, const std::string& value) {
    if (isSafeHeaderText("request header", name, value)) putRequestHeader(name, value);
}

void RequestContext::setResponseHeader(const char* name, const std::string& value) {
    if (isSafeHeaderText("response header", name, value)) putResponseHeader(name, value);
}

void RequestContext::addSetCookieHeader(std::string value) {
    // The check reads the value before it is moved away; the order must stay.
    if (isSafeHeaderText("Set-Cookie", setCookieHeader, value)) putSetCookieHeader(std::move(value));
}

std::string RequestContext::getPageContext() {
    std::string value;
    if (getRequestHeader(pageContextHeaderName_, value)) return value;
    value.clear();
    getRequestCookie(pageContextCookieName_, value);
    return value;
}

bool RequestContext::getPageContextSuffix(std::string& out) {
    const std::string pageContext = getPageContext();
    // Only the first 'v' counts: "3v1v2" gives "1v2". A 'v' at the very end gives true with an
    // empty text.
    const size_t v = pageContext.find('v');
    if (v == std::string::npos) return false;
    out = pageContext.substr(v + 1);
    return true;
}

const char* RequestContext::getCookieHeaderName() {
    // Must choose as ensureCookiesParsed does, or changed cookies would be written to a header
    // they did not come from.
    return findRequestHeader(rumCookieHeader) != nullptr ? rumCookieHeader : cookieHeader;
}

void RequestContext::ensureCookiesParsed() {
    // Once a cookie is known the header is not read again, so a cookie header changed through
    // setRequestHeader does not show up here. A request without cookies is looked up anew on each
    // call.
    if (!requestCookies_.isEmpty()) return;
    // Parsed where the header's text is: a copy of it is a block a request.
    const std::string* header = findRequestHeader(rumCookieHeader);
    if (header == nullptr) header = findRequestHeader(cookieHeader);
    if (header != nullptr) requestCookies_ = CookieCollection::parse(*header);
}

bool RequestContext::getRequestCookie(const char* name, std::string& value) {
    ensureCookiesParsed();
    // The output is overwritten even when the answer is false; a cookie that came with an empty
    // value counts as missing here.
    value = requestCookies_.getValue(name);
    return !value.empty();
}

void RequestContext::setRequestCookie(const char* name, const std::string& value) {
    // Tested before the collection is touched. A value with a break would otherwise stay among the
    // cookies, and later rewrites of the header would be refused because of it.
    if (!isSafeHeaderText("request cookie", name, value)) return;
    ensureCookiesParsed();
    if (value.empty()) {
        requestCookies_.remove(name);
    } else {
        requestCookies_.setValue(name, value);
    }
    // Written into a block the thread kept: the adapter copies the header,
    // and a text of its own would be a block a request.
    std::string header = filter::TextStock::take();
    requestCookies_.writeHeaderValue(header);
    setRequestHeader(getCookieHeaderName(), header);
    KESTROVA_WS_DEBUG(&debugLog_, DebugCategory::RUM, "%s setRequestCookie, new cookie value: %s", toString().c_str(),
                      header.c_str());
    // Given back last, since both the setter and the debug line read this text.
    filter::TextStock::give(header);
}

bool RequestContext::isResponseCookieSet(const char* name) {
    bool found = false;
    forEachResponseHeader(setCookieHeader, [&found, name](const std::string& value) {
        const size_t equals = value.find('=');
        // True means go on: an entry without '=' names no cookie and is skipped.
        if (equals == std::string::npos) return true;
        // Compares the whole text before '=', with regard to case: "qvPC=1; Path=/" matches
        // "qvPC", while "qvPC2=1" does not.
        found = value.compare(0, equals, name) == 0;
        return !found;
    });
    return found;
}

void RequestContext::setResponseCookieFromPieces(const char* name, const std::string& value, const std::string& path,
                                                 const std::string& domain, const std::string& extra, bool secure) {
    if (isResponseCookieSet(name)) {
        KESTROVA_WS_DEBUG(&debugLog_, DebugCategory::RUM,
                          "Suppressing setResponseCookieFromPieces(\"%s\"), same cookie already arrived from upstream",
                          name);
        return;
    }
    // Appended in place at its final size: each "+" of two texts, or each
    // growth, would make one more block.
    std::string header;
    // The numbers are the lengths of "=", "; Path=", "; Domain=.", "; secure" and "; ". Parts left
    // out only leave room over: "qvPC=5; Path=/" needs 14 bytes and gets 34. A changed literal
    // needs its number changed too.
    header.reserve(std::strlen(name) + 1 + value.size() + 7 + path.size() + 10 + domain.size() + 8 + 2 + extra.size());
    header += name;
    header += '=';
    header += value;
    if (!path.empty()) {
        header += "; Path=";
        header += path;
    }
    if (!domain.empty()) {
        if (isPlainDomain(domain)) {
            // The leading dot is added here, so the domain is passed without one: "example.com"
            // becomes "Domain=.example.com".
            header += "; Domain=.";
            header += domain;
        } else {
            KESTROVA_WS_DEBUG(&debugLog_, DebugCategory::RUM,
                              "%s cookie %s set without its domain: only letters, digits, '.' and '-' are taken",
                              toString().c_str(), name);
        }
    }
    if (secure) header += "; secure";
    if (!extra.empty()) {
        header += "; ";
        header += extra;
    }
    // Path and extra text get their test for breaks here, as part of the finished header; one
    // break refuses the whole cookie.
    addSetCookieHeader(std::move(header));
}

std::string RequestContext::getClientIpFromHeaders(const std::vector<std::string>& headerNames) {
    // Once an address is kept, the header names of later calls no longer matter.
    if (!clientIp_.empty()) return clientIp_;
    for (const std::string& name : headerNames) {
        std::string value;
        if (name.empty() || !getRequestHeader(name, value)) continue;
        // The first header present decides, even if no address is found in it: getClientIp is not
        // asked then, and the empty result makes the next call search again.
        clientIp_ = util::forwarded::getForwardedFor(value);
        return clientIp_;
    }
    clientIp_ = getClientIp();
    return clientIp_;
}

void RequestContext::configureUserAgent(const std::vector<agent::configuration::UserAgentRule>& rules) {
    // Read into its place, a block the thread kept: the text is long, and
    // a block of its own is one a request.
    if (userAgent_.capacity() <= 15) userAgent_ = filter::TextStock::take();
    if (!getRequestHeader("User-Agent", userAgent_)) {
        KESTROVA_WS_DEBUG(&debugLog_, DebugCategory::RUM, "%s: could not configure user agent; using default settings",
                          toString().c_str());
        return;
    }
    const std::string& value = userAgent_;
    KESTROVA_WS_DEBUG(&debugLog_, DebugCategory::RUM, "%s user-agent header was: %s", toString().c_str(),
                      value.c_str());
    // The order of the rules decides, so a narrow pattern must stand before a broad one. Without a
    // match the rule in place stays, which on a first call is the default one.
    for (const auto& rule : rules) {
        if (rule.pattern.matches(value)) {
            userAgentRule_ = rule;
            return;
        }
    }
}

}  // namespace ws
}  // namespace technology
