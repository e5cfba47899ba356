/*
 * Checks how Cloud Foundry's environment variables become a memory limit, an application name,
 * hashed ids, and labels with annotations. Each test sets VCAP_APPLICATION or VCAP_SERVICES for
 * one scope and calls the functions, which read the variable themselves. Parsed application data
 * then goes into the id calculation, whose results are compared with a second hash implementation
 * run as a Python child process. Lenient readers are expected to fall back to zero or an empty
 * string where the stricter ones throw, and both behaviours are tested on the same input.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DetectionTestSupport.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "util/BaseException.h"
#include "virtualization/paas/JsonException.h"
#include "virtualization/paas/cf/CloudFoundry.h"

using namespace virtualization::paas::cf;

namespace {

// Returns the message of a thrown util::BaseException, or "no exception", which then shows up in
// the failed comparison. Other exception types pass through.
template <class Call>
std::string messageOf(Call call) {
    try {
        call();
    } catch (const util::BaseException& e) {
        return e.getMessage();
    }
    return "no exception";
}

// One line of the script's output, in the order in which it prints the numbers.
struct Ids {
    uint64_t spaceId;
    uint64_t appId;
    uint64_t appInstanceId;
};

// Encodes a text as two hex digits per byte, so spaces and quotes in it cannot disturb the shell
// command; "a-" becomes '612d'. The surrounding quotes keep an empty text as an argument of its
// own: without them it would vanish and shift the script's groups of four.
std::string hexOf(const std::string& text) {
    std::string hex;
    // Unsigned, since a negative char would be widened to an int and print as more than two
    // digits.
    for (unsigned char c : text) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    return "'" + hex + "'";
}

// The three ids of each (space id, application name, application id,
// instance index), computed by MurmurHash64A written independently in Python:
// the ids must match it bit for bit.
std::vector<Ids> pythonIds(const std::vector<std::vector<std::string>>& instances) {
    // Takes arguments in groups of four and chains the hashes through their seeds. The space id is
    // hashed with S, and its hash seeds that of the application name. The instance index is hashed
    // with S, and its hash seeds that of the application id. Every multiplication is masked with K
    // because Python integers do not wrap at 64 bits as uint64_t does.
    const std::string script =
        "import sys\n"
        "M=0xc6a4a7935bd1e995;K=(1<<64)-1;S=0xE17A1465\n"
        "def h(x,s):\n"
        " d=bytes.fromhex(x);n=len(d);h=(s^(n*M))&K\n"
        " for i in range(0,n-n%8,8):\n"
        "  k=int.from_bytes(d[i:i+8],'little');k=(k*M)&K;k^=k>>47;k=(k*M)&K;h^=k;h=(h*M)&K\n"
        " t=d[n-n%8:]\n"
        " if t:\n"
        "  h^=int.from_bytes(t,'little');h=(h*M)&K\n"
        " h^=h>>47;h=(h*M)&K;h^=h>>47\n"
        " return h\n"
        "a=sys.argv[1:]\n"
        "for i in range(0,len(a),4):\n"
        " space=h(a[i],S);print(space,h(a[i+1],space),h(a[i+2],h(a[i+3],S)))\n";
    // Static, so the script is written once and its directory lasts until the program ends.
    static const testsupport::ScratchDirectory directory("kestrova-murmur");
    static const std::string program = directory.write("murmur.py", script);
    std::string command = "python3 " + program;
    for (const auto& instance : instances) {
        for (const std::string& text : instance) command += " " + hexOf(text);
    }
    std::istringstream out(testsupport::runShell(command).output);
    // The elements start as zeros. If Python is missing or prints nothing, the ids stay zero and
    // the comparisons fail instead of reading indeterminate values.
    std::vector<Ids> ids(instances.size());
    for (Ids& id : ids) out >> id.spaceId >> id.appId >> id.appInstanceId;
    return ids;
}

const char* const APPLICATION =
    R"({"application_id": "fa05c1a9-0fc1-4fbd-bae1-139850dec7a3", "application_name": "orders",
        "space_id": "06450c72-4669-4dc6-8096-45f9777db68a", "space_name": "prod", "instance_index": "2",
        "limits": {"mem": 1024, "disk": 1024}})";

}  // namespace

TEST(CloudFoundryTest, VcapApplicationTable) {
    struct Case {
        const char* application;  // null: unset
        uint64_t memory;
        const char* name;
        const char* dataError;
    };
    // A limit counts only as a number that is not negative, inside an object: the string "1024",
    // -512 and an array all give 0. A name that is not a string gives an empty one. "[]" is valid
    // JSON but no object, and is reported like a syntax error.
    const Case cases[] = {
        {APPLICATION, 1024, "orders", nullptr},
        {R"({"limits": {"mem": "1024"}, "application_name": 7})", 0, "", nullptr},
        {R"({"limits": {"mem": -512}})", 0, "", nullptr},
        {R"({"limits": null, "application_name": null})", 0, "", nullptr},
        {R"({"limits": [1024]})", 0, "", nullptr},
        {"{not json", 0, "", "Could not parse VCAP_APPLICATION"},
        {"[]", 0, "", "Could not parse VCAP_APPLICATION"},
        {nullptr, 0, "", "Could not read VCAP_APPLICATION"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.application != nullptr ? c.application : "unset");
        ScopedVariable application("VCAP_APPLICATION", c.application);
        // The variable's presence alone decides, so even "{not json" counts as Cloud Foundry.
        EXPECT_EQ(c.application != nullptr, isCloudFoundry());
        // These two must not throw for a broken or unset variable, although getCloudFoundryData
        // does below.
        EXPECT_EQ(c.memory, getMemoryLimit(nullptr));
        EXPECT_EQ(c.name, getApplicationName(nullptr));
        if (c.dataError != nullptr) {
            EXPECT_EQ(c.dataError, messageOf([] { getCloudFoundryData(nullptr); }));
        }
    }
}

TEST(CloudFoundryTest, DataAndIds) {
    {
        ScopedVariable application("VCAP_APPLICATION", R"({"space_id": "s", "instance_index": 3, "space_name": null})");
        const CloudFoundryData data = getCloudFoundryData(nullptr);
        // A value of the wrong type, here the number 3, gives a present but empty string. A null
        // value and an absent key both give no value at all.
        EXPECT_EQ(std::optional<std::string>(""), data.instanceIndex);
        EXPECT_EQ(std::nullopt, data.spaceName);
        EXPECT_EQ(std::nullopt, data.verbatimAppId);
    }
    ScopedVariable application("VCAP_APPLICATION", APPLICATION);
    const CloudFoundryData data = getCloudFoundryData(nullptr);
    EXPECT_EQ("prod", data.spaceName.value());
    EXPECT_EQ("orders", data.appName.value());
    EXPECT_EQ("2", data.instanceIndex.value());

    const std::string space = "06450c72-4669-4dc6-8096-45f9777db68a";
    const std::string app = "fa05c1a9-0fc1-4fbd-bae1-139850dec7a3";
    // Three inputs: the base case, the same application in another space, and an empty application
    // name. The later checks use them by index.
    const std::vector<Ids> expected = pythonIds(
        {{space, "orders-service", app, "2"}, {"another-space", "orders-service", app, "2"}, {space, "", app, "2"}});
    // The name passed in goes into the hash, not "orders" from the variable.
    const CloudFoundryAppInstance instance = calcCloudFoundryAppInstance("orders-service", data);
    EXPECT_EQ(expected[0].spaceId, instance.spaceId);
    EXPECT_EQ(expected[0].appId, instance.appId);
    EXPECT_EQ(expected[0].appInstanceId, instance.appInstanceId);
    EXPECT_EQ(data.verbatimAppId, instance.verbatimAppId);
    EXPECT_EQ(data.spaceName, instance.spaceName);

    // The same application in another space is another application.
    CloudFoundryData otherSpace = data;
    otherSpace.verbatimSpaceId = "another-space";
    const CloudFoundryAppInstance moved = calcCloudFoundryAppInstance("orders-service", otherSpace);
    EXPECT_EQ(expected[1].appId, moved.appId);
    EXPECT_NE(instance.appId, moved.appId);
    // The instance id is built from the application id and the index alone, so a move to another
    // space changes the application id but not this one.
    EXPECT_EQ(instance.appInstanceId, moved.appInstanceId);
    // An empty name hashes zero bytes.
    EXPECT_EQ(expected[2].appId, calcCloudFoundryAppInstance("", data).appId);

    CloudFoundryData noSpace = data;
    noSpace.verbatimSpaceId.reset();
    CloudFoundryData noApp = data;
    noApp.verbatimAppId.reset();
    // Each required part is removed on its own copy, so only one is absent per call. A null name
    // is refused, while the empty name above is hashed.
    EXPECT_EQ("cf::makeIds verbatimSpaceId is required", messageOf([&] { calcCloudFoundryAppInstance("a", noSpace); }));
    EXPECT_EQ("cf::makeIds verbatimAppId is required", messageOf([&] { calcCloudFoundryAppInstance("a", noApp); }));
    EXPECT_EQ("cf::makeIds applicationName is required",
              messageOf([&] { calcCloudFoundryAppInstance(nullptr, data); }));
}

TEST(CloudFoundryTest, LabelsFromTheAgentsServices) {
    struct Case {
        const char* name;
        const char* services;  // null: unset
        KeyValuePairs labels;
        KeyValuePairs annotations;
        const char* error;
    };
    // Keys starting with "tag:" become labels and those starting with "meta-data:" annotations,
    // both without the prefix; "token" is dropped. The bare "tag:" gives a label with an empty
    // key, and the number 3 gives an empty value. In groups other than user-provided the group
    // name decides, so the tags under "mysql" are ignored.
    const Case cases[] = {
        {"user-provided named with the word",
         R"({"user-provided": [{"name": "my-corvaline-service",
             "credentials": {"tag:team": "payments", "meta-data:owner": "ops", "tag:": "empty key", "token": "x",
                             "tag:count": 3}}]})",
         {{"", "empty key"}, {"count", ""}, {"keep", "1"}, {"team", "payments"}},
         {{"owner", "ops"}},
         nullptr},
        {"the scan ends at the first user-provided without the word",
         R"({"user-provided": [{"name": "database", "credentials": {"tag:a": "1"}},
                               {"name": "corvaline", "credentials": {"tag:b": "2"}}]})",
         {{"keep", "1"}},
         {},
         nullptr},
        {"the agent's own service group needs no name",
         R"({"corvaline": [{"credentials": {"tag:zone": "eu"}}], "mysql": [{"credentials": {"tag:x": "y"}}]})",
         {{"keep", "1"}, {"zone", "eu"}},
         {},
         nullptr},
        {"unset", nullptr, {{"keep", "1"}}, {}, nullptr},
        {"user-provided without a name",
         R"({"user-provided": [{"credentials": {}}]})",
         {{"keep", "1"}},
         {},
         "Excpected 'name' as String"},
        {"not an object", "[]", {{"keep", "1"}}, {}, "Could not Parse VCAP_SERVICES json string"},
        {"group not an array", R"({"corvaline": {}})", {{"keep", "1"}}, {}, "Array expected"},
        {"element not an object", R"({"corvaline": [1]})", {{"keep", "1"}}, {}, "Object expected (Array item)"},
        {"labels before a failure stay",
         R"({"corvaline": [{"credentials": {"tag:a": "1"}}, {"credentials": "none"}]})",
         {{"a", "1"}, {"keep", "1"}},
         {},
         "Object expected (credentials)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVariable services("VCAP_SERVICES", c.services);
        // Filled beforehand to show that labels already present survive, also when the call
        // throws.
        KeyValuePairs labels = {{"keep", "1"}};
        KeyValuePairs annotations;
        if (c.error == nullptr) {
            getLabelsAndAnnotations(labels, annotations);
        } else {
            // The call runs twice on failure: once for the exception's type, then for its message,
            // because messageOf accepts any util::BaseException.
            EXPECT_THROW(getLabelsAndAnnotations(labels, annotations), virtualization::paas::JsonException);
            // Undoes what the first call added before it threw, so the final comparison sees the
            // second call alone.
            labels = {{"keep", "1"}};
            annotations.clear();
            EXPECT_EQ(c.error, messageOf([&] { getLabelsAndAnnotations(labels, annotations); }));
        }
        // Checked after failures as well: in the last row "a" was added before the second element
        // threw, and it must remain.
        EXPECT_EQ(c.labels, labels);
        EXPECT_EQ(c.annotations, annotations);
    }
}
