#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "DetectionTestSupport.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestCertificates.h"
#include "util/BaseException.h"
#include "util/http/HttpException.h"
#include "virtualization/RestAPIHttpRequest.h"
#include "virtualization/paas/JsonException.h"
#include "virtualization/paas/kubernetes/Kubernetes.h"

using namespace virtualization::paas::kubernetes;

namespace {

const char* const TOKEN = KubernetesApi::TOKEN;
// Drops the leading slash so that the directory can be appended to a scratch root, as in root() +
// "/" + SERVICE_ACCOUNT + "/ca.crt".
const std::string SERVICE_ACCOUNT = std::string(SERVICE_ACCOUNT_DIRECTORY).substr(1);

std::string ownHostName() {
    // The zeroed buffer and the length one short of its size keep the last byte NUL, so the result
    // is terminated even when the name is cut.
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// A service account below a scratch root whose ca.crt is the stand-in's CA,
// and the environment that names the stand-in.
class KubernetesTest : public ::testing::Test {
protected:
    KubernetesTest()
        : api_(KubernetesApi::instance()),
          host_("KUBERNETES_SERVICE_HOST", "127.0.0.1"),
          port_("KUBERNETES_PORT_443_TCP_PORT", std::to_string(api_.server.port()).c_str()) {
        writeAccount(TOKEN, "shop\n", api_.ca());
    }

    // Replaces the whole scratch directory, so no file of the previous account is left in the new
    // root. Ask for root() again after this call, because the path has changed. A null token or
    // namespace stands for a missing one, which gives a different error from an empty one, as
    // CredentialsTable shows.
    void writeAccount(const char* token, const char* namespaceName, const std::string& ca) {
        root_ = std::make_unique<testsupport::ScratchDirectory>("kestrova-k8s");
        KubernetesApi::writeServiceAccount(*root_, token, namespaceName, ca);
    }

    static std::string podPath(const std::string& pod = ownHostName()) { return KubernetesApi::podPath(pod); }
    // The client looks its pod up by host name, so the body has to be stored under ownHostName()
    // to be found.
    void setPod(const std::string& body, int status = 200) { api_.set(podPath(), body, status); }
    const std::string& root() const { return root_->path(); }

    // Must stay the first member: server_ and port_ are initialised from it, and members are
    // initialised in the order of declaration.
    KubernetesApi& api_;
    MetadataServer& server_ = api_.server;
    ScopedVariable host_;
    ScopedVariable port_;
    std::unique_ptr<testsupport::ScratchDirectory> root_;
};

// Turns a throwing call into a comparable string. The "no exception" result makes a comparison
// with an expected message fail legibly; exceptions not derived from BaseException pass through to
// the test framework.
template <class Call>
std::string kubernetesMessageOf(Call call) {
    try {
        call();
    } catch (const util::BaseException& e) {
        return e.getMessage();
    }
    return "no exception";
}

// Takes the container objects as comma-separated JSON text; an empty string gives a valid pod with
// an empty container list.
std::string podWithMemory(const std::string& containers) { return R"({"spec": {"containers": [)" + containers + "]}}"; }

}  // namespace

TEST_F(KubernetesTest, MemoryLimitOfThePod) {
    struct Case {
        std::string pod;
        // Compared only when error is null; the error rows leave it at 0.
        uint64_t expected;
        const char* error;
    };
    const std::string limited = R"({"resources": {"limits": {"memory": "%"}}})";
    // Works on a copy of the template, because replace() would otherwise use up the placeholder on
    // the first call. The value lands inside quotes, so it reaches the parser as a JSON string.
    const auto container = [&limited](const std::string& memory) {
        std::string text = limited;
        return text.replace(text.find('%'), 1, memory);
    };
    // Limits are summed over the containers and then cut to whole MB of 2^20 bytes: 512Mi plus 1Gi
    // is 1536, and 1000M is 1000000000 / 1048576 = 953.67, so 953. A limit that is absent, or is a
    // JSON number instead of a string, adds nothing, while a container without "resources" is an
    // error. 16Ei is 2^64, one more than 64 bits can hold.
    const Case cases[] = {
        {podWithMemory(container("512Mi") + "," + container("1Gi")), 1536, nullptr},
        {podWithMemory(container("1000M")), 953, nullptr},
        {podWithMemory(container("134217728")), 128, nullptr},
        {podWithMemory(""), 0, nullptr},
        {podWithMemory(R"({"resources": {}}, {"resources": {"limits": {"cpu": "1"}}})"), 0, nullptr},
        {podWithMemory(R"({"resources": {"limits": {"memory": 536870912}}})"), 0, nullptr},
        // Sums and products stick at the maximum instead of wrapping to a small limit.
        {podWithMemory(container("16Ei") + "," + container("1Mi")), UINT64_MAX >> 20, nullptr},
        {podWithMemory(container("1k")), 0, "Could not parse string with units"},
        {podWithMemory(container("0.5Gi")), 0, "Could not parse string with units"},
        {podWithMemory(R"({"name": "app"})"), 0, "Could not retrieve resources"},
        {R"({"spec": {}})", 0, "Could not retrieve containers"},
        {R"({"spec": {"containers": {}}})", 0, "Could not retrieve containers"},
        {R"({"metadata": {}})", 0, "Could not retrieve spec"},
        {"[]", 0, "Could not Parse Kubernetes JSON string"},
        {"not json", 0, "Could not Parse Kubernetes JSON string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pod);
        setPod(c.pod);
        if (c.error == nullptr) {
            EXPECT_EQ(c.expected, getMemoryLimitMB(root()));
        } else {
            EXPECT_EQ(c.error, kubernetesMessageOf([this] { getMemoryLimitMB(root()); }));
        }
    }
    // The table compares messages through the base class; this pins the concrete exception type.
    setPod(podWithMemory(R"({"name": "app"})"));
    EXPECT_THROW(getMemoryLimitMB(root()), virtualization::paas::JsonException);
}

TEST_F(KubernetesTest, HostNameOfTheUtsNamespaceIsThePod) {
    const std::string pod = "checkout-7f9c4d-x2kq";
    // The body is stored under the invented pod name, so the lookup succeeds only if the helper
    // asks for that name and not for the host name outside.
    api_.set(podPath(pod), podWithMemory(R"({"resources": {"limits": {"memory": "256Mi"}}})"));
    const std::vector<std::string> environment = {"KUBERNETES_SERVICE_HOST=127.0.0.1",
                                                  "KUBERNETES_PORT_443_TCP_PORT=" + std::to_string(server_.port()),
                                                  "PATH=/usr/bin:/bin"};
    const testsupport::ChildResult result = testsupport::runProgram(
        "/usr/bin/unshare", {"unshare", "-u", testsupport::helperPath("kubernetes_pod_helper"), pod, root()},
        environment, "");
    // A failing exit without "error:" in the output is taken as unshare being refused and skips
    // the test. With "error:" the run goes on and fails at the exit code below.
    if (result.exitCode != 0 && result.output.find("error:") == std::string::npos) {
        GTEST_SKIP() << "no UTS namespace here (unshare -u: exit " << result.exitCode << "): " << result.output;
    }
    EXPECT_EQ(0, result.exitCode) << result.output;
    EXPECT_EQ("256\n", result.output);
}

TEST_F(KubernetesTest, ErrorStatusCarriesStatusAndBody) {
    setPod("pods is forbidden", 403);
    try {
        getMemoryLimitMB(root());
        FAIL() << "no exception";
    } catch (const util::http::HttpException& e) {
        EXPECT_EQ("HTTP Error: 403\npods is forbidden", e.getMessage());
        // The request carried the token, so the text of the exception is searched for it as well.
        EXPECT_EQ(std::string::npos, std::string(e.what()).find(TOKEN));
    }
}

TEST_F(KubernetesTest, OpenShiftApiPath) {
    // The answer of this one path decides: status 200 means OpenShift and 404 means not.
    server_.set("/oapi/v1", "{}", 200, "application/json");
    EXPECT_TRUE(isOpenShift(root()));
    server_.set("/oapi/v1", "not found", 404);
    EXPECT_FALSE(isOpenShift(root()));
    // Token, namespace and CA are all absent here, and the message names the token, so that is the
    // one reported first.
    writeAccount(nullptr, nullptr, "");
    EXPECT_EQ("No token", kubernetesMessageOf([this] { isOpenShift(root()); }));
}

// The server must prove itself with the service account's CA; without that
// CA no request (and no token) goes out.
TEST_F(KubernetesTest, ServerOfAnotherCaIsRefused) {
    // Both paths have a good answer ready, so the exceptions below come from the certificate check
    // and not from the content.
    setPod(podWithMemory(""));
    server_.set("/oapi/v1", "{}", 200);
    writeAccount(TOKEN, "shop\n", testsupport::readFile(api_.certificates.path("other.pem")));
    EXPECT_THROW(getMemoryLimitMB(root()), util::http::HttpException);
    EXPECT_THROW(isOpenShift(root()), util::http::HttpException);
    writeAccount(TOKEN, "shop\n", "");
    EXPECT_EQ("No CA certificate", kubernetesMessageOf([this] { getMemoryLimitMB(root()); }));
    EXPECT_EQ("No CA certificate", kubernetesMessageOf([this] { isOpenShift(root()); }));
}

TEST_F(KubernetesTest, CredentialsTable) {
    const std::string ca = api_.ca();
    struct Case {
        const char* token;
        const char* namespaceName;
        bool portSet;
        const char* error;
    };
    // Only the first line of a file counts: "tok\nsecond\n" yields "tok", and a token file that
    // starts with a newline counts as unreadable. A null entry and an empty one give different
    // messages.
    const Case cases[] = {
        {nullptr, "shop\n", true, "No token"},
        {"\nlater lines do not count\n", "shop\n", true, "Could not read token file"},
        {"tok\n", nullptr, true, "No namespace"},
        {"tok\n", "", true, "Could not read namespace file"},
        {"tok\n", "shop\n", false, "Could not read Environment variables"},
        {"tok\nsecond\n", "shop", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error != nullptr ? c.error : "readable");
        writeAccount(c.token, c.namespaceName, ca);
        // Overrides the fixture's port for one row; null unsets the variable.
        ScopedVariable port("KUBERNETES_PORT_443_TCP_PORT", c.portSet ? "6443" : nullptr);
        if (c.error != nullptr) {
            EXPECT_EQ(c.error, kubernetesMessageOf([this] { getRestAPICredentials(root()); }));
            continue;
        }
        const RestCredentials credentials = getRestAPICredentials(root());
        EXPECT_EQ("tok", credentials.token);
        EXPECT_EQ("shop", credentials.namespaceName);
        EXPECT_EQ("127.0.0.1", credentials.host);
        EXPECT_EQ("6443", credentials.port);
        EXPECT_EQ(ownHostName(), credentials.hostname);
    }
    // Names that would change the request's path are refused before anything is sent.
    RestCredentials planted = getRestAPICredentials(root());
    planted.namespaceName = "../../api/v1/secrets?x=";
    virtualization::RestAPIHttpRequest api(nullptr, root() + "/" + SERVICE_ACCOUNT + "/ca.crt");
    EXPECT_EQ("Namespace or host name not usable in the pod URL",
              kubernetesMessageOf([&] { virtualization::paas::kubernetes::detail::getPods(api, planted); }));

    // An IPv6 literal needs brackets in a URL, or its colons could not be told from the one before
    // the port.
    RestCredentials ipv6;
    ipv6.host = "fd00::1";
    ipv6.port = "443";
    EXPECT_EQ("https://[fd00::1]:443", virtualization::paas::kubernetes::detail::apiBaseUrl(ipv6));
}

TEST_F(KubernetesTest, LabelsAndAnnotations) {
    setPod(R"({"metadata": {"labels": {"app": "shop", "tier": 3, "canary": true},
                            "annotations": {"owner": "team-a"}}})");
    // Existing entries are merged with the pod's: "kept" survives and "app" is overwritten. Values
    // that are not strings, here 3 and true, become empty strings.
    KeyValuePairs labels = {{"kept", "1"}, {"app", "old"}};
    KeyValuePairs annotations;
    getLabelsAndAnnotations(labels, annotations, root());
    EXPECT_EQ((KeyValuePairs{{"app", "shop"}, {"canary", ""}, {"kept", "1"}, {"tier", ""}}), labels);
    EXPECT_EQ((KeyValuePairs{{"owner", "team-a"}}), annotations);

    struct Case {
        const char* pod;
        const char* error;
        // Labels are stored before annotations are looked at, so the first row fails and still
        // leaves one label in the caller's map.
        size_t labelsAfter;
    };
    const Case cases[] = {
        {R"({"metadata": {"labels": {"a": "1"}}})", "Could not parse annotations", 1},
        {R"({"metadata": {"annotations": {}}})", "Could not retrieve labels", 0},
        {R"({"metadata": []})", "Could not retrieve metadata", 0},
        {R"("text")", "Could not Parse Kubernetes JSON string", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pod);
        setPod(c.pod);
        KeyValuePairs partial;
        KeyValuePairs none;
        EXPECT_EQ(c.error, kubernetesMessageOf([&] { getLabelsAndAnnotations(partial, none, root()); }));
        EXPECT_EQ(c.labelsAfter, partial.size());
    }
}

// libcurl's trace shows the request, but never the bearer token.
TEST_F(KubernetesTest, TokenNeverReachesTheTrace) {
    setPod(podWithMemory(""));
    DebugFixture fixture;
    virtualization::RestAPIHttpRequest api(&fixture.debugLog, root() + "/" + SERVICE_ACCOUNT + "/ca.crt");
    const RestCredentials credentials = getRestAPICredentials(root());
    EXPECT_EQ(podWithMemory(""), virtualization::paas::kubernetes::detail::getPods(api, credentials));
    const std::string trace = fixture.log.joined();
    // Finding the request line proves that tracing was on; without it, the missing token below
    // would prove nothing.
    EXPECT_NE(std::string::npos, trace.find("[cURL] > GET " + podPath())) << trace;
    EXPECT_NE(std::string::npos, trace.find("Authorization: <redacted>")) << trace;
    EXPECT_EQ(std::string::npos, trace.find(TOKEN)) << trace;
}
