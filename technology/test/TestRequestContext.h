// An in-memory request context for the tests: request and response headers
// as ordered (name, value) lists compared without regard to case, the peer
// address, URL, method and a compression handler.
#pragma once

#include <strings.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "technology/ws/CompressionHandler.h"
#include "technology/ws/RequestContext.h"
#include "util/Url.h"

namespace technologytest {

// Tests fill the public fields, run the code under test against the RequestContext interface, and
// then read back headers, bodies and call counters. The single-header overrides go through lookup,
// erase and put, so they treat names alike.
class TestRequestContext : public technology::ws::RequestContext {
public:
    // compression_ is declared last, so the public fields already exist when it receives this
    // request's pointer.
    explicit TestRequestContext(technology::ws::ConditionalLog* parentLog = nullptr)
        : RequestContext(parentLog, nullptr), compression_(this, nullptr) {}

    // put never adds a second entry for a name, but a test may append duplicates here directly.
    HeaderList requestHeaders;
    HeaderList responseHeaders;
    // Kept apart from responseHeaders because put would overwrite an earlier cookie with the next
    // one.
    std::vector<std::string> setCookies;
    std::string clientIp = "10.1.1.1";
    int clientIpCalls = 0;
    RequestContext* parent = nullptr;
    util::Url url;
    std::string method = "GET";
    // Stays -1 until setResponseStatus is called.
    int responseStatus = -1;
    std::string responseBody;
    std::string requestBody;
    int bodyReads = 0;
    // Special responses begun and ended.
    int specialResponsesBegun = 0;
    int specialResponsesEnded = 0;

    const util::Url* getRequestUrlParts() override { return &url; }
    bool getRequestHeader(const std::string& name, std::string& value) override {
        return lookup(requestHeaders, name, value);
    }
    bool getResponseHeader(const std::string& name, std::string& value) override {
        return lookup(responseHeaders, name, value);
    }
    void removeRequestHeader(const char* name) override { erase(requestHeaders, name); }
    void removeResponseHeader(const char* name) override { erase(responseHeaders, name); }
    const char* getRequestUri() override { return "/"; }
    bool setResponseBody(const std::string& body) override {
        responseBody = body;
        return true;
    }
    bool setResponseStatus(int status) override {
        responseStatus = status;
        return true;
    }
    int getRequestBody(std::string& body, size_t maxSize) override {
        ++bodyReads;
        // The limit is inclusive: a body of 10 bytes is copied for maxSize 10 and refused for 9. A
        // refusal leaves body as it was, though bodyReads has already counted the attempt.
        if (requestBody.size() > maxSize) return BODY_TOO_LONG;
        body = requestBody;
        return BODY_COPIED;
    }
    HeaderList getRequestHeaders() override { return requestHeaders; }
    HeaderList getResponseHeaders() override {
        // A copy is extended, so cookies do not pile up in responseHeaders when this is called
        // repeatedly.
        HeaderList all = responseHeaders;
        for (const std::string& cookie : setCookies) all.emplace_back("Set-Cookie", cookie);
        return all;
    }
    bool beginSpecialResponse() override {
        ++specialResponsesBegun;
        return true;
    }
    void endSpecialResponse() override { ++specialResponsesEnded; }
    std::string getMethod() override { return method; }
    std::string getContextRoot() override { return "/"; }
    std::string getClientIp() override {
        ++clientIpCalls;
        return clientIp;
    }
    std::string getTechnologyName() override { return "test"; }
    bool needsETagAdaptation() override { return false; }
    RequestContext* getParentRequestContext() override { return parent; }
    technology::ws::CompressionHandler* getCompressionHandler() override { return &compression_; }
    bool isInjecting() override { return true; }
    std::string toString() override { return "TestRequest[/]"; }

    // The value of a header, "<absent>" when missing.
    static std::string valueOf(const HeaderList& headers, const std::string& name) {
        // Unlike lookup, a header present with an empty value gives the empty text here, which a
        // test can tell from a missing header.
        std::string value = "<absent>";
        for (const auto& header : headers) {
            if (strcasecmp(header.first.c_str(), name.c_str()) == 0) return header.second;
        }
        return value;
    }

protected:
    void putRequestHeader(const std::string& name, const std::string& value) override {
        put(requestHeaders, name, value);
    }
    void putResponseHeader(const std::string& name, const std::string& value) override {
        put(responseHeaders, name, value);
    }
    void putSetCookieHeader(std::string value) override { setCookies.push_back(value); }

private:
    // The first entry of the name decides. If its value is empty the answer is false, even when a
    // later duplicate has a value, and the caller's value stays untouched whenever false is
    // returned.
    static bool lookup(const HeaderList& headers, const std::string& name, std::string& value) {
        for (const auto& header : headers) {
            if (strcasecmp(header.first.c_str(), name.c_str()) == 0) {
                if (header.second.empty()) return false;
                value = header.second;
                return true;
            }
        }
        return false;
    }
    static void erase(HeaderList& headers, const std::string& name) {
        for (auto it = headers.begin(); it != headers.end();) {
            // Removes all entries of the name. vector::erase returns the position after the
            // removed entry, so the iterator moves on by one only when nothing was removed;
            // advancing in both cases would skip an entry.
            it = strcasecmp(it->first.c_str(), name.c_str()) == 0 ? headers.erase(it) : it + 1;
        }
    }
    // Replaces the value of the first match and keeps its place and spelling: putting "etag" over
    // "ETag" leaves the name "ETag". Later duplicates keep their values, and an unknown name is
    // appended at the end.
    static void put(HeaderList& headers, const std::string& name, const std::string& value) {
        for (auto& header : headers) {
            if (strcasecmp(header.first.c_str(), name.c_str()) == 0) {
                header.second = value;
                return;
            }
        }
        headers.emplace_back(name, value);
    }

    technology::ws::CompressionHandler compression_;
};

}  // namespace technologytest
