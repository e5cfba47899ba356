// One HTTP request of the monitored Node.js application as real-user
// monitoring sees it: copies of what JavaScript handed over (URL parts,
// method, client address, request headers, later the response headers and
// the request body) and what the sensor changes (request headers, response
// headers to set, the status and body of the agent's own answer). Owned by
// the request's NiUemSensorContext; the JavaScript thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Node/StringMapI.h"
#include "technology/ws/CompressionHandler.h"
#include "technology/ws/RequestContext.h"
#include "util/Url.h"

namespace Node {

class UemRequestContext : public technology::ws::RequestContext {
public:
    // Neither log, clock nor troubleshooter is owned; each may be null.
    UemRequestContext(technology::ws::ConditionalLog* agentLog, util::Url url, const std::string& method,
                      const std::string& requestBody, const std::string& clientIp, const std::string& hostHeaderName,
                      StringMapI requestHeaders, bool legacyCookieNames, util::IClockProvider* clock,
                      technology::ws::filter::GzipTroubleshooter* gzipTroubleshooter = nullptr);

    // The texts of the request data that a context is made of, each the first
    // value of its key ("" when absent or empty), found in one walk of the
    // map; valid while the map is unchanged.
    struct RequestData {
        explicit RequestData(const StringMapI& map);
        const std::string* clientIp;
        const std::string* method;
        const std::string* query;
        const std::string* scheme;
        // The path.
        const std::string* url;
    };

    // The request URL from the request data ("scheme", "url" as the path,
    // "query") with the host of the first configured host header that has a
    // value (up to its first ','), else of the header "host"; ":80" and ":443"
    // are dropped from its end. hostHeaderName names the header used.
    static util::Url buildUrl(const RequestData& requestData, const StringMapI& requestHeaders,
                              const std::vector<std::string>& hostHeaderNames, std::string& hostHeaderName);
    // The first value of a key, "" when absent or empty; valid while the map is
    // unchanged. A C text: the map's lookup by one makes no string.
    static const std::string& firstValue(const StringMapI& map, const char* key);

    const util::Url* getRequestUrlParts() override { return &url_; }
    bool getRequestHeader(const std::string& name, std::string& value) override;
    bool getResponseHeader(const std::string& name, std::string& value) override;
    bool getRequestHeader(const char* name, std::string& value) override;
    const std::string* findRequestHeader(const char* name) override;
    bool getResponseHeader(const char* name, std::string& value) override;
    void removeRequestHeader(const char* name) override;
    void removeResponseHeader(const char* name) override;
    const char* getRequestUri() override { return url_.getPath().c_str(); }
    [[nodiscard]] bool setResponseBody(const std::string& body) override;
    [[nodiscard]] bool setResponseStatus(int status) override;
    int getRequestBody(std::string& body, size_t maxSize) override;
    HeaderList getRequestHeaders() override { return pairsOf(requestHeaders_); }
    HeaderList getResponseHeaders() override { return pairsOf(responseHeaders_); }
    // One map lookup instead of the base's copy of every header.
    void forEachRequestHeader(const char* name, const HeaderCallback& callback) override;
    void forEachResponseHeader(const char* name, const HeaderCallback& callback) override;
    [[nodiscard]] bool beginSpecialResponse() override { return true; }
    void endSpecialResponse() override {}
    std::string getMethod() override { return method_; }
    std::string getContextRoot() override { return std::string(); }
    std::string getClientIp() override { return clientIp_; }
    std::string getTechnologyName() override { return "nodejs"; }
    bool needsETagAdaptation() override { return false; }
    RequestContext* getParentRequestContext() override { return nullptr; }
    technology::ws::CompressionHandler* getCompressionHandler() override { return &compressionHandler_; }
    bool isInjecting() override { return injecting_; }
    std::string getHostHeaderName() override { return hostHeaderName_; }
    bool handlesChunkedEncoding() override { return true; }
    // "NodeJsRequest[<url>|injecting]" or "...|not injecting]".
    std::string toString() override;

    void setInjecting(bool injecting) { injecting_ = injecting; }
    void setResponseHeaders(StringMapI headers) { responseHeaders_ = std::move(headers); }
    void setRequestBody(std::string body) { requestBody_ = std::move(body); }
    const StringMapI& getRequestHeaderMap() const { return requestHeaders_; }
    const StringMapI& getChangedResponseHeaders() const { return changedResponseHeaders_; }
    int getResponseStatus() const { return responseStatus_; }
    const std::string& getResponseBody() const { return responseBody_; }

protected:
    void putRequestHeader(const std::string& name, const std::string& value) override;
    void putResponseHeader(const std::string& name, const std::string& value) override;
    void putRequestHeader(const char* name, const std::string& value) override;
    void putResponseHeader(const char* name, const std::string& value) override;
    void putSetCookieHeader(std::string value) override;

private:
    static HeaderList pairsOf(const StringMapI& map);
    [[nodiscard]] static bool lookup(const StringMapI& map, const char* name, std::string& value);
    // Replaces the first value of a present name, adds the name otherwise; a
    // present name without values stays as it is. The name is copied only
    // when it is added.
    template <typename Name>
    static void put(StringMapI& map, const Name& name, const std::string& value);
    // Calls back with every value of the name in the map, in order, until the callback answers false.
    static void forEach(const StringMapI& map, const char* name, const HeaderCallback& callback);

    util::Url url_;
    std::string method_;
    std::string requestBody_;
    std::string clientIp_;
    std::string hostHeaderName_;
    StringMapI requestHeaders_;
    StringMapI responseHeaders_;
    StringMapI changedResponseHeaders_;
    std::string responseBody_;
    int responseStatus_ = -1;
    technology::ws::CompressionHandler compressionHandler_;
    bool injecting_ = false;
};

}  // namespace Node
