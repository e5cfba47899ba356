/*
 * Runs the vendor detection as a whole against made-up machines and checks vendor, memory limit,
 * volatility flags and log lines. Each row of the driver table becomes a scratch root with files,
 * a set of environment variables, and addresses of local servers that either answer or are closed;
 * get_paas_vendor_data then runs once with logs and once without. A separate test covers the App
 * Engine functions on their own. The servers are shared between rows, so answers that differ from
 * row to row are set anew inside the loop.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DetectionTestSupport.h"
#include "testsupport/ScratchDirectory.h"
#include "virtualization/paas/PaasVendorDetection.h"
#include "virtualization/paas/gae/AppEngine.h"

using namespace virtualization::paas;

namespace {

// Each name here is set or unset for every row, so values from the surrounding environment cannot
// influence the result. A variable used in a row must be listed here too, or it is silently
// ignored.
const char* const VARIABLES[] = {"WEBSITE_SITE_NAME",
                                 "VCAP_APPLICATION",
                                 "GAE_INSTANCE",
                                 "GAE_MEMORY_MB",
                                 "GAE_SERVICE",
                                 "GAE_VERSION",
                                 "GOOGLE_CLOUD_PROJECT",
                                 "AWS_LAMBDA_FUNCTION_NAME",
                                 "AWS_LAMBDA_FUNCTION_MEMORY_SIZE",
                                 "KUBERNETES_SERVICE_HOST",
                                 "KUBERNETES_PORT_443_TCP_PORT"};
// Relative, because it is created below the scratch root that the detection gets as its file
// system root.
const char* const CGROUP_FILE = "sys/fs/cgroup/memory/memory.limit_in_bytes";
const std::map<std::string, const char*> APP_ENGINE = {{"GAE_INSTANCE", "i1"},
                                                       {"GAE_MEMORY_MB", "2048"},
                                                       {"GAE_SERVICE", "web"},
                                                       {"GAE_VERSION", "v3"},
                                                       {"GOOGLE_CLOUD_PROJECT", "proj"}};

// The base is taken by value and can be changed freely; on equal names the entry from more wins.
std::map<std::string, const char*> with(std::map<std::string, const char*> base,
                                        const std::map<std::string, const char*>& more) {
    for (const auto& entry : more) base[entry.first] = entry.second;
    return base;
}

char ownHostNameBuffer[256];

}  // namespace

TEST(PaasVendorDetectionTest, DriverTable) {
    enum Api { NO_POD_API, API_DOWN, OPENSHIFT, KUBERNETES };
    struct Case {
        const char* name;
        std::map<std::string, const char*> variables;  // the others are unset
        std::map<std::string, std::string> files;      // "<dir>" makes a directory
        bool inKubernetes;
        Api api;
        bool ecsAnswers;
        PaasVendor vendor;
        uint64_t memory;  // UINT64_MAX: the App Service figure
        bool volatileHost;
        bool volatileInstance;
        // Null means that no info line of get_paas_vendor_data may appear at all.
        const char* infoLine;
        // Null means that debug lines are not checked.
        const char* debugLine;
    };
    // With one of its five variables gone App Engine must not be recognised, which lets the Lambda
    // variables in the same row decide.
    auto withoutProject = APP_ENGINE;
    withoutProject.erase("GOOGLE_CLOUD_PROJECT");
    const std::map<std::string, const char*> lambda = {{"AWS_LAMBDA_FUNCTION_NAME", "f"},
                                                       {"AWS_LAMBDA_FUNCTION_MEMORY_SIZE", "256"}};
    // Several rows offer more than one source to fix which one counts. The cgroup file holds
    // bytes, so 536870912 is 512 MB and is reported instead of App Engine's 2048; when its text
    // cannot be converted, the vendor's figure is used and a debug line is left. In the pod with
    // the API down, the ECS address answers, yet the vendor stays unknown, and the limit of 256
    // still comes from the cgroup file.
    const Case cases[] = {
        {"app service before cloud foundry",
         {{"WEBSITE_SITE_NAME", "site"}, {"VCAP_APPLICATION", "{}"}},
         {},
         false,
         NO_POD_API,
         false,
         PAAS_VENDOR_AZURE_WEBSITES,
         UINT64_MAX,
         true,
         true,
         nullptr,
         nullptr},
        {"cloud foundry",
         {{"VCAP_APPLICATION", R"({"limits": {"mem": 1024}, "space_id": "s"})"}},
         {},
         false,
         NO_POD_API,
         false,
         PAAS_VENDOR_CLOUD_FOUNDRY,
         1024,
         false,
         false,
         nullptr,
         nullptr},
        {"app engine", APP_ENGINE, {}, false, NO_POD_API, false, PAAS_VENDOR_GAE, 2048, false, false, nullptr, nullptr},
        {"app engine needs all five, lambda",
         with(withoutProject, lambda),
         {},
         false,
         NO_POD_API,
         false,
         PAAS_VENDOR_AWS_LAMBDA,
         256,
         false,
         false,
         nullptr,
         nullptr},
        {"a cgroup 512 beats app engine 2048",
         APP_ENGINE,
         {{CGROUP_FILE, "536870912\n"}},
         false,
         NO_POD_API,
         false,
         PAAS_VENDOR_GAE,
         512,
         false,
         false,
         nullptr,
         nullptr},
        {"a throwing cgroup reader, then the vendor figure",
         APP_ENGINE,
         {{CGROUP_FILE, "12 T\n"}},
         false,
         NO_POD_API,
         false,
         PAAS_VENDOR_GAE,
         2048,
         false,
         false,
         nullptr,
         "get_paas_vendor_data: cgroup memory: Could not convert to Bytes"},
        {"heroku directory",
         {},
         {{"app/.heroku", "<dir>"}},
         false,
         NO_POD_API,
         false,
         PAAS_VENDOR_HEROKU,
         0,
         false,
         false,
         nullptr,
         nullptr},
        {"heroku as a file is not heroku",
         {},
         {{"app/.heroku", "x"}},
         false,
         NO_POD_API,
         false,
         PAAS_VENDOR_UNKNOWN,
         0,
         false,
         false,
         nullptr,
         nullptr},
        {"in a pod with the API down",
         {},
         {{CGROUP_FILE, "268435456\n"}},
         true,
         API_DOWN,
         true,
         PAAS_VENDOR_UNKNOWN,
         256,
         false,
         false,
         "get_paas_vendor_data: curl_easy_perform() failed",
         nullptr},
        {"openshift", {}, {}, true, OPENSHIFT, false, PAAS_VENDOR_OPENSHIFT, 512, false, true, nullptr, nullptr},
        {"kubernetes", {}, {}, true, KUBERNETES, false, PAAS_VENDOR_KUBERNETES, 512, false, true, nullptr, nullptr},
        {"ecs outside a pod",
         {},
         {},
         false,
         NO_POD_API,
         true,
         PAAS_VENDOR_AWS_ECS_FARGATE,
         768,
         false,
         false,
         nullptr,
         nullptr},
        {"nothing", {}, {}, false, NO_POD_API, false, PAAS_VENDOR_UNKNOWN, 0, false, false, nullptr, nullptr},
    };
    // The pod is looked up by the machine's own host name. The buffer has static storage and
    // starts zeroed, so the byte left out of the length terminates the name.
    gethostname(ownHostNameBuffer, sizeof ownHostNameBuffer - 1);
    // The pod body and the ECS answer are the same for each row, so they are set once; a row
    // decides by its addresses and flags whether they are reached.
    setItem("/ecs/task/v2/metadata", R"({"Limits": {"Memory": 768}})", 200, "application/json");
    KubernetesApi& api = KubernetesApi::instance();
    api.set(KubernetesApi::podPath(ownHostNameBuffer),
            R"({"spec": {"containers": [{"resources": {"limits": {"memory": "512Mi"}}}]}})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDirectory root("kestrova-paas");
        for (const auto& file : c.files) {
            if (file.second == "<dir>") {
                root.makeDirectory(file.first, 0755);
            } else {
                root.write(file.first, file.second);
            }
        }
        std::map<std::string, const char*> given = c.variables;
        // Must outlive the creation of the variables below, because given keeps only a pointer
        // into this string.
        const std::string port = std::to_string(c.api == API_DOWN ? closedPort() : api.server.port());
        if (c.api != NO_POD_API) {
            KubernetesApi::writeServiceAccount(root, KubernetesApi::TOKEN, KubernetesApi::NAMESPACE, api.ca());
            given["KUBERNETES_SERVICE_HOST"] = "127.0.0.1";
            given["KUBERNETES_PORT_443_TCP_PORT"] = port.c_str();
            if (c.api == OPENSHIFT) api.set("/oapi/v1", "{}");
            if (c.api == KUBERNETES) api.set("/oapi/v1", "not found", 404);
        }
        // Owns the variables until the end of the iteration, so they stay in force during both
        // detection runs.
        std::vector<std::unique_ptr<ScopedVariable>> variables;
        for (const char* name : VARIABLES) {
            const auto value = given.find(name);
            variables.push_back(std::make_unique<ScopedVariable>(name, value != given.end() ? value->second : nullptr));
        }
        PaasSources sources;
        sources.root = root.path();
        const std::string hostPort = metadataServer().base().substr(std::string("http://").size());
        sources.ecs.taskMetadataUrl =
            c.ecsAnswers ? hostPort + "/ecs/task/v2/metadata" : "127.0.0.1:" + std::to_string(closedPort()) + "/v2";
        sources.ecs.ec2MetadataBaseUrl = "http://127.0.0.1:" + std::to_string(closedPort());

        DebugFixture fixture;
        const PAAS_VENDOR_DATA data = get_paas_vendor_data(&fixture.debugLog, &fixture.log, c.inKubernetes, sources);
        const std::string lines = fixture.log.joined();
        EXPECT_EQ(c.vendor, data.vendor) << lines;
        // UINT64_MAX marks a figure that depends on the machine and can only be asked for at run
        // time.
        const uint64_t memory =
            c.memory == UINT64_MAX ? virtualization::paas::azure::getAppServiceMemoryLimit(nullptr) : c.memory;
        EXPECT_EQ(memory, data.memoryLimitMB) << lines;
        EXPECT_EQ(c.volatileHost, data.isVolatileHost);
        EXPECT_EQ(c.volatileInstance, data.isVolatileProcessGroupInstance);
        EXPECT_EQ(c.vendor == PAAS_VENDOR_AZURE_WEBSITES, data.appService.has_value());
        EXPECT_EQ(c.vendor == PAAS_VENDOR_CLOUD_FOUNDRY, data.cloudFoundry.has_value());
        // Recorded lines start with a number and a colon: 4 for the info line, 7 for the debug
        // line.
        if (c.infoLine != nullptr) {
            EXPECT_TRUE(fixture.log.contains(std::string("4:") + c.infoLine)) << lines;
        } else {
            EXPECT_EQ(0u, fixture.log.count("4:get_paas_vendor_data")) << lines;
        }
        if (c.debugLine != nullptr) {
            EXPECT_TRUE(fixture.log.contains(std::string("7:") + c.debugLine)) << lines;
        }

        // Without logs: silent, the same answer.
        const PAAS_VENDOR_DATA silent = get_paas_vendor_data(nullptr, nullptr, c.inKubernetes, sources);
        EXPECT_EQ(data.vendor, silent.vendor);
        EXPECT_EQ(data.memoryLimitMB, silent.memoryLimitMB);
    }
}

TEST(PaasVendorDetectionTest, AppEngineData) {
    std::map<std::string, std::unique_ptr<ScopedVariable>> variables;
    for (const auto& entry : APP_ENGINE) {
        variables[entry.first] = std::make_unique<ScopedVariable>(entry.first.c_str(), entry.second);
    }
    EXPECT_TRUE(gae::isAppEngine());
    // The memory variable is set as well but is not part of the returned map; it is read by
    // getAppEngineMemoryLimit() alone.
    EXPECT_EQ(
        (std::map<std::string, std::string>{
            {"GAE_INSTANCE", "i1"}, {"GAE_SERVICE", "web"}, {"GAE_VERSION", "v3"}, {"GOOGLE_CLOUD_PROJECT", "proj"}}),
        gae::getAppEngineData());
    // Leading blanks and trailing text are accepted, so " 512MB" gives 512. Text without digits,
    // an empty, negative or unset value gives 0, meaning no limit.
    const struct {
        const char* value;
        uint64_t limit;
    } limits[] = {{"2048", 2048}, {" 512MB", 512}, {"no digits", 0}, {"", 0}, {"-1", 0}, {nullptr, 0}};
    for (const auto& limit : limits) {
        ScopedVariable memory("GAE_MEMORY_MB", limit.value);
        EXPECT_EQ(limit.limit, gae::getAppEngineMemoryLimit()) << (limit.value ? limit.value : "unset");
    }
    // Detection asks whether the variables exist, not whether they hold text, so an empty instance
    // still counts.
    ScopedVariable empty("GAE_INSTANCE", "");
    EXPECT_TRUE(gae::isAppEngine());
}
