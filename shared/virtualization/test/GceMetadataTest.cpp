/*
 * Exercises the two ways to read GCE metadata from the fake server: detectGce, which returns a
 * cloud type with a record, and getInstanceMetadata, which fills tags and attributes. They treat
 * failures differently. On a bad answer the first logs the error and returns an empty record,
 * while the second throws; a server that cannot be reached makes the second return false.
 */
#include <gtest/gtest.h>

#include "DetectionTestSupport.h"
#include "util/BaseException.h"
#include "virtualization/cloud/CloudData.h"
#include "virtualization/cloud/gce/GceMetadata.h"

using namespace virtualization::cloud;
using virtualization::cloud::gce::GceMetadata;

namespace {
std::string base(const std::string& mode) { return metadataServer().url("/gce/" + mode); }
}  // namespace

TEST(GceMetadataTest, FullServerGivesTheWholeRecord) {
    DebugFixture debug;
    const CLOUD_DATA data = gce::detectGce(&debug.debugLog, nullptr, base("full"));
    EXPECT_EQ(5, data.cloudType);
    ASSERT_TRUE(data.gce.has_value());
    const GceMetadata& m = *data.gce;
    EXPECT_EQ("n1-standard-1", m.machineType);
    EXPECT_EQ("4520031799277581759", m.id);
    EXPECT_EQ("vm-1", m.name);
    EXPECT_EQ("vm-1.c.proj.internal", m.hostname);
    EXPECT_EQ("us-central1-a", m.zone);
    // '0/' has no access configurations: its forwarded address only.
    EXPECT_EQ((std::vector<std::string>{"198.51.100.1", "198.51.100.2", "203.0.113.9"}), m.ipAddresses);
    EXPECT_EQ((std::vector<std::string>{"web", "prod"}), m.tags);
    EXPECT_EQ((std::map<std::string, std::string>{{"enable-oslogin", "TRUE"}, {"startup-script", "echo hi"}}),
              m.attributes);
    EXPECT_EQ("proj", m.projectId);
    EXPECT_EQ("123456", m.numericProjectId);
    EXPECT_FALSE(debug.log.contains("Unable to get GCE metadata")) << debug.log.joined();

    // The narrower call reads the same mode and has to agree with the full record in both outputs.
    std::vector<std::string> tags;
    std::map<std::string, std::string> attributes;
    EXPECT_TRUE(gce::getInstanceMetadata(tags, attributes, base("full")));
    EXPECT_EQ(m.tags, tags);
    EXPECT_EQ(m.attributes, attributes);
}

TEST(GceMetadataTest, FailuresEmptyTheRecord) {
    struct Case {
        const char* mode;
        const char* logged;
    };
    const Case cases[] = {
        {"tagsobject", "Google Metadata API: Could not parse tags result."},
        {"tagsnotjson", "Google Metadata API: Could not parse tags result."},
        // Every item as text/plain: the attribute listing expects application/text.
        {"textplain", "GCE metadata API: instance/attributes/: HTTP Result: 200 Content-Type: text/plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        DebugFixture debug;
        const CLOUD_DATA data = gce::detectGce(&debug.debugLog, nullptr, base(c.mode));
        EXPECT_EQ(0, data.cloudType);
        ASSERT_TRUE(data.gce.has_value());
        // Comparing with a new record proves that nothing read before the failure is left over.
        // The optional still holds a value, so callers have to look at the cloud type and not at
        // its presence.
        EXPECT_TRUE(*data.gce == GceMetadata());
        EXPECT_TRUE(debug.log.contains(std::string("Unable to get GCE metadata. Error: ") + c.logged))
            << debug.log.joined();
        std::vector<std::string> tags{"kept"};
        std::map<std::string, std::string> attributes;
        EXPECT_THROW(gce::getInstanceMetadata(tags, attributes, base(c.mode)), util::BaseException);
        EXPECT_EQ(std::vector<std::string>{"kept"}, tags);  // an output that was not read keeps its content
    }
}

TEST(GceMetadataTest, EmptyIdKeepsTheRecordButDetectsNothing) {
    // An empty id is not a failed read: the type is 0, yet the other fields, such as the name,
    // stay filled.
    const CLOUD_DATA data = gce::detectGce(nullptr, nullptr, base("noid"));
    EXPECT_EQ(0, data.cloudType);
    ASSERT_TRUE(data.gce.has_value());
    EXPECT_EQ("vm-1", data.gce->name);
}

TEST(GceMetadataTest, PathComponentsAndFailingForwardedAddresses) {
    // Zone keeps what follows the last slash, so a value ending in a slash gives an empty string.
    // The machine type has no slash here and comes back whole.
    setItem("/gce/zones/computeMetadata/v1/instance/zone", "projects/1/zones/", 200, "application/text");
    setItem("/gce/zones/computeMetadata/v1/instance/machine-type", "e2-micro", 200, "application/text");
    const CLOUD_DATA zones = gce::detectGce(nullptr, nullptr, base("zones"));
    EXPECT_EQ("", zones.gce->zone);
    EXPECT_EQ("e2-micro", zones.gce->machineType);

    // A 404 for the forwarded addresses of one interface empties the entire record, unlike the
    // missing access configurations that the full server gets away with.
    setItem("/gce/noforward/computeMetadata/v1/instance/network-interfaces/1/forwarded-ips/", "gone", 404, "text/html");
    EXPECT_TRUE(*gce::detectGce(nullptr, nullptr, base("noforward")).gce == GceMetadata());
}

TEST(GceMetadataTest, UnsafeListingNamesAreSkipped) {
    // The first name would climb to another path and the second would start a query string if put
    // into a URL. Both are skipped, the third is read, and detection still succeeds with 5.
    setItem("/gce/badname/computeMetadata/v1/instance/attributes/", "../../project/project-id\nx?y\nenable-oslogin\n",
            200, "application/text");
    DebugFixture debug;
    const CLOUD_DATA data = gce::detectGce(&debug.debugLog, nullptr, base("badname"));
    EXPECT_EQ(5, data.cloudType);
    EXPECT_EQ((std::map<std::string, std::string>{{"enable-oslogin", "TRUE"}}), data.gce->attributes);
    EXPECT_EQ(2u, debug.log.count("GCE detection: skipped listing name")) << debug.log.joined();
}

TEST(GceMetadataTest, UnresolvableServerIsNoGce) {
    // The top-level domain .invalid is reserved and does not resolve, so this fails at name
    // lookup. That means no GCE rather than an error: false is returned and nothing is thrown.
    const CLOUD_DATA data = gce::detectGce(nullptr, nullptr, "http://metadata.invalid");
    EXPECT_EQ(0, data.cloudType);
    EXPECT_TRUE(*data.gce == GceMetadata());
    std::vector<std::string> tags;
    std::map<std::string, std::string> attributes;
    EXPECT_FALSE(gce::getInstanceMetadata(tags, attributes, "http://metadata.invalid"));
}

TEST(GceMetadataTest, FullReadRequestCount) {
    // The counter is cumulative and other tests read the same mode, so the difference is what
    // counts: 10 + 2 + 4 + 2 + 1 = 19 requests.
    const int before = requestsOf("full");
    (void)gce::detectGce(nullptr, nullptr, base("full"));
    // 10 items, 2 attributes, 2 interfaces with 2 forwarded listings and addresses,
    // 2 access-configuration listings (one 404) and 1 external address.
    EXPECT_EQ(before + 10 + 2 + 4 + 2 + 1, requestsOf("full"));
}
