// The technology-neutral view of one web request and its response, through
// which real-user monitoring and the filter chain read and change headers,
// cookies, status and body. A technology adapter derives from it and
// implements the header, body and peer operations; the base carries the
// request's debug log, the agent's cookie and header names, the parsed
// request cookies, the chosen user-agent rule and the cached client address.
// Lives for one request and is used by that request's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/configuration/UserAgentRule.h"
#include "technology/ws/CookieCollection.h"
#include "technology/ws/SmartConditionalLog.h"

namespace util {
class IClockProvider;
class Url;
}  // namespace util

namespace technology {
namespace ws {

class CompressionHandler;

class RequestContext {
public:
    using HeaderList = std::vector<std::pair<std::string, std::string>>;
    using HeaderCallback = std::function<bool(const std::string&)>;

    // Results of getRequestBody.
    enum BodyStatus { BODY_COPIED = 0, BODY_FAILED = 2, BODY_TOO_LONG = 3 };

    // The debug log's threshold is the parent's (8 without a parent); neither
    // the parent nor the clock is owned.
    RequestContext(ConditionalLog* parentLog, util::IClockProvider* clock);
    virtual ~RequestContext();
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;

    // --- Operations of the technology adapter. Header names compare without
    // regard to case; a lookup answers false (output unchanged) when the
    // header is absent or empty.
    virtual const util::Url* getRequestUrlParts() = 0;
    virtual bool getRequestHeader(const std::string& name, std::string& value) = 0;
    virtual bool getResponseHeader(const std::string& name, std::string& value) = 0;
    virtual void removeRequestHeader(const char* name) = 0;
    // Setting a response header to the empty text counts as removing it too.
    virtual void removeResponseHeader(const char* name) = 0;
    virtual const char* getRequestUri() = 0;
    [[nodiscard]] virtual bool setResponseBody(const std::string& body) = 0;
    [[nodiscard]] virtual bool setResponseStatus(int status) = 0;
    // BODY_COPIED and the body when it is at most maxSize bytes long;
    // BODY_TOO_LONG and no body otherwise.
    virtual int getRequestBody(std::string& body, size_t maxSize) = 0;
    virtual HeaderList getRequestHeaders() = 0;
    virtual HeaderList getResponseHeaders() = 0;
    // Brackets the answer to one of the agent's own URLs; true means
    // endSpecialResponse must follow.
    [[nodiscard]] virtual bool beginSpecialResponse() = 0;
    virtual void endSpecialResponse() = 0;
    virtual std::string getMethod() = 0;
    virtual std::string getContextRoot() = 0;
    virtual std::string getClientIp() = 0;
    virtual std::string getTechnologyName() = 0;
    virtual bool needsETagAdaptation() = 0;
    virtual RequestContext* getParentRequestContext() = 0;
    virtual CompressionHandler* getCompressionHandler() = 0;
    virtual bool isInjecting() = 0;
    // Begins every debug line of the request.
    virtual std::string toString() = 0;

    // --- Operations with a base body.
    // Calls back with the value of every header of this name, in header
    // order, until the callback answers false.
    virtual void forEachRequestHeader(const char* name, const HeaderCallback& callback);
    virtual void forEachResponseHeader(const char* name, const HeaderCallback& callback);
    // Whether the output is a non-empty cookie value (first cookie of the name).
    virtual bool getRequestCookie(const char* name, std::string& value);
    // A non-empty value replaces the first cookie's value (or appends one); an
    // empty value removes the first cookie of the name. The header is written
    // back where the cookies came from ("x-qvRUM" or "Cookie").
    virtual void setRequestCookie(const char* name, const std::string& value);
    // Adds one Set-Cookie built from the pieces unless upstream already set
    // a cookie of this name.
    virtual void setResponseCookieFromPieces(const char* name, const std::string& value, const std::string& path,
                                             const std::string& domain, const std::string& extra, bool secure);
    // The first present client-address header's address, else getClientIp;
    // kept once it is not empty.
    virtual std::string getClientIpFromHeaders(const std::vector<std::string>& headerNames);
    // The request header that supplied the host.
    virtual std::string getHostHeaderName() { return "Host"; }
    // True when the body arrives without chunked framing.
    virtual bool handlesChunkedEncoding() { return false; }

    // --- Setters. Names and values that hold CR, LF or NUL are refused (a
    // debug line says so), so outside text never splits a header.
    void setRequestHeader(const std::string& name, const std::string& value);
    void setResponseHeader(const std::string& name, const std::string& value);
    void setRequestHeader(const char* name, const std::string& value);
    void setResponseHeader(const char* name, const std::string& value);
    void addSetCookieHeader(std::string value);

    // Lookups by a C text. An adapter that can look a name up without a
    // string of it overrides them (the sensor asks for its own header names
    // on every request).
    virtual bool getRequestHeader(const char* name, std::string& value) {
        return getRequestHeader(std::string(name), value);
    }
    // The value getRequestHeader answers, where it is: null when it answers
    // false. Valid until the context's headers change or the next call; the
    // base body copies it into a text of the context.
    virtual const std::string* findRequestHeader(const char* name) {
        return getRequestHeader(name, headerText_) ? &headerText_ : nullptr;
    }
    virtual bool getResponseHeader(const char* name, std::string& value) {
        return getResponseHeader(std::string(name), value);
    }

    // Switches the five cookie and header names to the earlier set.
    void useLegacyCookieNames(bool legacy);
    // The page-context header, else the page-context cookie; empty when both
    // are missing.
    std::string getPageContext();
    // The text behind the first 'v' of the page context; false (out
    // unchanged) without a 'v'.
    bool getPageContextSuffix(std::string& out);
    // "x-qvRUM" when the request has that header (non-empty), else "Cookie".
    const char* getCookieHeaderName();
    // Parses the cookie header while no cookie is known yet.
    void ensureCookiesParsed();
    // Whether a Set-Cookie response header already sets exactly this name.
    bool isResponseCookieSet(const char* name);
    // Keeps the User-Agent and copies the first rule whose pattern matches it.
    void configureUserAgent(const std::vector<agent::configuration::UserAgentRule>& rules);

    SmartConditionalLog& getDebugLog() { return debugLog_; }
    const char* getSessionCookieName() const { return sessionCookieName_; }
    const char* getPageContextCookieName() const { return pageContextCookieName_; }
    const char* getLatencyCookieName() const { return latencyCookieName_; }
    const char* getRefererHeaderName() const { return refererHeaderName_; }
    const char* getPageContextHeaderName() const { return pageContextHeaderName_; }
    const CookieCollection& getRequestCookies() const { return requestCookies_; }
    const std::string& getUserAgent() const { return userAgent_; }
    const agent::configuration::UserAgentRule& getUserAgentRule() const { return userAgentRule_; }

protected:
    // The adapter's writers behind the checked setters: replace the header's
    // value when present, add it otherwise.
    virtual void putRequestHeader(const std::string& name, const std::string& value) = 0;
    virtual void putResponseHeader(const std::string& name, const std::string& value) = 0;
    // The same by a C text; overridden by an adapter that needs no string of the name.
    virtual void putRequestHeader(const char* name, const std::string& value) {
        putRequestHeader(std::string(name), value);
    }
    virtual void putResponseHeader(const char* name, const std::string& value) {
        putResponseHeader(std::string(name), value);
    }
    // Adds one "Set-Cookie" response header.
    virtual void putSetCookieHeader(std::string value) = 0;

private:
    bool isSafeHeaderText(const char* what, std::string_view name, const std::string& value);

    SmartConditionalLog debugLog_;
    const char* sessionCookieName_;
    const char* pageContextCookieName_;
    const char* latencyCookieName_;
    const char* refererHeaderName_;
    const char* pageContextHeaderName_;
    CookieCollection requestCookies_;
    std::string userAgent_;
    agent::configuration::UserAgentRule userAgentRule_;
    std::string clientIp_;
    // findRequestHeader's copy.
    std::string headerText_;
};

}  // namespace ws
}  // namespace technology
