/*
 * Exercises the HTTP client used for metadata and REST calls against a local server whose paths
 * choose the status, type and body of the answer. The tests tell apart answers that arrive with an
 * unwanted status or type, which getBody hands to a callback, and transfers that fail, which raise
 * HttpException. The last test covers the hash-to-number helper md5ToId64.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "DetectionTestSupport.h"
#include "testsupport/ChildProcess.h"
#include "util/http/HttpException.h"
#include "virtualization/Md5ToId64.h"
#include "virtualization/RestAPIHttpRequest.h"

using virtualization::RestAPIHttpRequest;
using virtualization::RestResult;

namespace {

MetadataServer& server() { return metadataServer(); }

}  // namespace

TEST(RestAPITest, StatusAndContentTypeChecks) {
    struct Case {
        const char* path;
        const char* expected;
        // Status and content type are checked separately, and each mismatch calls the callback
        // once: 500 with a JSON type gives 2. Status 201 fails the check too, so only 200 passes
        // here.
        int failedChecks;
    };
    const Case cases[] = {
        {"/status/200?type=text/plain&body=ok", "text/plain", 0},
        {"/status/200?type=text/plain;%20charset=UTF-8&body=ok", "text/plain", 0},
        {"/status/200?type=application/json&body=ok", "text/plain", 1},
        {"/status/200?body=ok", "text/plain", 1},  // no Content-Type at all
        {"/status/200?body=ok", "", 0},            // no expectation, no check
        {"/status/404?type=text/plain&body=ok", "text/plain", 1},
        {"/status/500?type=application/json&body=ok", "text/plain", 2},
        {"/status/201?type=Text/Plain&body=ok", "text/plain", 2},  // case-sensitive
    };
    RestAPIHttpRequest api(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int calls = 0;
        // A callback that returns does not stop the call, so the body still comes back after a
        // failed check.
        EXPECT_EQ("ok", api.getBody("", server().url(c.path), c.expected, [&](const RestResult&) { ++calls; }));
        EXPECT_EQ(c.failedChecks, calls);

        const auto throwing = [](const RestResult& result) {
            throw std::runtime_error("status " + std::to_string(result.statusCode));
        };
        if (c.failedChecks == 0) {
            EXPECT_EQ("ok", api.getBody("", server().url(c.path), c.expected, throwing));
        } else {
            EXPECT_THROW(api.getBody("", server().url(c.path), c.expected, throwing), std::runtime_error);
            // A null callback becomes an empty std::function, and calling it throws
            // bad_function_call; a failed check is therefore not lost without a callback.
            EXPECT_THROW(api.getBody("", server().url(c.path), c.expected, nullptr), std::bad_function_call);
        }
    }
}

TEST(RestAPITest, ExecuteReportsEveryStatusAndKeepsNulBytes) {
    RestAPIHttpRequest api(nullptr);
    RestResult missing = api.execute("", server().url("/status/404?type=text/html&body=gone"));
    EXPECT_EQ(404, missing.statusCode);
    EXPECT_EQ("gone", missing.body);
    EXPECT_EQ("text/html", missing.contentType);

    RestResult nul = api.execute("", server().url("/nul"));
    EXPECT_EQ(200, nul.statusCode);
    // The length is given because a string built from the literal alone would end at the first
    // NUL.
    EXPECT_EQ(std::string("a\0b\0\0c", 6), nul.body);
}

TEST(RestAPITest, HeaderIsReplacedOrKept) {
    RestAPIHttpRequest api(nullptr);
    EXPECT_NE(std::string::npos,
              api.execute("Metadata-Flavor: Google", server().url("/echo")).body.find("Metadata-Flavor: Google"));
    // An empty header keeps the earlier line on this object.
    EXPECT_NE(std::string::npos, api.execute("", server().url("/echo")).body.find("Metadata-Flavor: Google"));
    const std::string replaced = api.execute("Metadata:true", server().url("/echo")).body;
    EXPECT_NE(std::string::npos, replaced.find("Metadata: true"));
    EXPECT_EQ(std::string::npos, replaced.find("Metadata-Flavor"));
}

TEST(RestAPITest, TransportFailuresRaiseHttpExceptionWithinAboutASecond) {
    RestAPIHttpRequest api(nullptr);
    const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
    // One address refuses the connection, the other accepts it and answers too slowly, so both
    // ways to fail are covered.
    for (const std::string& url : {closed, server().url("/slow")}) {
        SCOPED_TRACE(url);
        const auto start = std::chrono::steady_clock::now();
        try {
            (void)api.execute("", url);
            ADD_FAILURE() << "no exception";
        } catch (const util::http::HttpException& e) {
            EXPECT_NE(std::string::npos, e.getMessage().find("curl_easy_perform() failed: "));
        }
        // A generous ceiling that shows the call does not hang; it is not the timeout itself.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    }
}

TEST(RestAPITest, OversizedBodyFails) {
    RestAPIHttpRequest api(nullptr);
    // A body over the size limit raises an exception instead of being returned cut short.
    EXPECT_THROW((void)api.execute("", server().url("/huge")), util::http::HttpException);
}

TEST(RestAPITest, ProxyEnvironmentIsIgnored) {
    const std::string url = server().url("/status/200?type=text/plain&body=direct");
    setenv("http_proxy", "http://127.0.0.1:1", 1);
    setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
    setenv("no_proxy", "", 1);
    RestAPIHttpRequest api(nullptr);
    RestResult result = api.execute("", url);
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("no_proxy");
    EXPECT_EQ(200, result.statusCode);
    EXPECT_EQ("direct", result.body);
}

TEST(RestAPITest, Md5ToId64AgreesWithPython) {
    for (const std::string text : {"", "abc", "kestrova-host.example"}) {
        SCOPED_TRACE(text);
        // Python computes the same value independently: the two 8-byte halves of the digest, read
        // big-endian, are XORed. For the empty text, d41d8cd98f00b204 and e9800998ecf8427e give
        // 3d9d854163f8f07a. The text stands in single quotes on the command line, so it must not
        // contain one.
        const testsupport::ChildResult python = testsupport::runShell(
            "python3 -c 'import hashlib,sys; d=hashlib.md5(sys.argv[1].encode()).digest(); "
            "print(int.from_bytes(d[:8],\"big\") ^ int.from_bytes(d[8:],\"big\"))' '" +
            text + "'");
        ASSERT_EQ(0, python.exitCode);
        // The value can use the top bit, so it is parsed as unsigned.
        EXPECT_EQ(std::stoull(python.output), virtualization::md5ToId64(text));
    }
}
