/*
 * Tests azure::detectAzure against a scratch directory that stands in for the machine's file
 * system and a local metadata server. Local proof is tried through DHCP lease files and the App
 * Service variable; without it the metadata service decides. sourcesOf joins the directory with a
 * server mode or a closed port, and CleanEnvironment keeps variables of the test machine from
 * influencing the result. Log texts are checked next to results, since they show which path led to
 * a result. The last test covers the reordering of UUID bytes directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DetectionTestSupport.h"
#include "testsupport/ScratchDirectory.h"
#include "virtualization/cloud/CloudData.h"
#include "virtualization/cloud/azure/AzureMetadata.h"

using namespace virtualization::cloud;
using virtualization::cloud::azure::AzureMetadata;
using virtualization::cloud::azure::AzureSources;

namespace {

const char* const LEASE = "lease {\n  interface \"eth0\";\n  option unknown-245 a8:3f:81:10;\n}\n";

// A machine tree with no metadata service unless a mode is given.
AzureSources sourcesOf(const testsupport::ScratchDirectory& root, const std::string& mode = std::string()) {
    // With no mode the base URL points to a port nobody listens on, so a test that relies on local
    // proof cannot be helped by a service answer.
    AzureSources sources;
    sources.root = root.path();
    sources.baseUrl =
        mode.empty() ? "http://127.0.0.1:" + std::to_string(closedPort()) : metadataServer().url("/azure/" + mode);
    return sources;
}

// No App Service and no Azure variables.
struct CleanEnvironment {
    // A null value stands for an unset variable. An empty one would not do for the site name,
    // because the "app service" case below counts empty as set.
    ScopedVariable site{"WEBSITE_SITE_NAME", nullptr};
    ScopedVariable qvId{"QV_AZURE_INSTANCEID", nullptr};
    ScopedVariable vemorId{"VEMOR_AZURE_INSTANCEID", nullptr};
    ScopedVariable qvRole{"QV_AZURE_ROLENAME", nullptr};
    ScopedVariable vemorRole{"VEMOR_AZURE_ROLENAME", nullptr};
};

}  // namespace

TEST(AzureDetectionTest, LeaseFiles) {
    struct Case {
        const char* file;
        const char* content;
        bool azure;
    };
    // The rows expected to fail each break one condition: no "dhclient" at the start of the name,
    // a ".conf" ending, a capital U in the option name, and a file one directory too deep.
    const Case cases[] = {
        {"var/lib/dhcp/dhclient.eth0.leases", LEASE, true},
        {"var/lib/dhclient/dhclient6.leases", LEASE, true},
        {"var/lib/NetworkManager/dhclient-1234-eth0.lease", LEASE, true},
        {"var/lib/dhcp/eth0.leases", LEASE, false},
        {"var/lib/dhcp/dhclient.conf", LEASE, false},
        {"var/lib/dhcp/dhclient.eth0.leases", "option Unknown-245 a8:3f:81:10;", false},
        {"var/lib/dhcp/sub/dhclient.eth0.leases", LEASE, false},  // directories are not entered
    };
    CleanEnvironment environment;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A new directory for each row; a shared one would keep an earlier row's lease and make
        // the negative rows succeed.
        testsupport::ScratchDirectory root;
        root.write(c.file, c.content);
        DebugFixture debug;
        const CLOUD_DATA data = azure::detectAzure(&debug.debugLog, sourcesOf(root));
        // Cloud type 2 goes together with Azure data and 0 with none; the next line checks that
        // the two agree.
        EXPECT_EQ(c.azure ? 2 : 0, data.cloudType);
        EXPECT_EQ(c.azure, data.azure.has_value());
        EXPECT_EQ(c.azure, debug.log.contains("has DHCP option 245")) << debug.log.joined();
    }
}

TEST(AzureDetectionTest, LeaseEntriesThatAreNoRegularFilesAreSkipped) {
    CleanEnvironment environment;
    testsupport::ScratchDirectory root;
    root.makeDirectory("var/lib/dhcp", 0700);
    ASSERT_EQ(0, mkfifo(root.at("var/lib/dhcp/dhclient.fifo.leases").c_str(), 0600));
    // This valid lease lies in another directory, so the expected 2 can only come from a scan that
    // went past the FIFO.
    root.write("var/lib/NetworkManager/dhclient-eth0.lease", LEASE);
    DebugFixture debug;
    // A FIFO would block a read; it is skipped and the scan goes on.
    EXPECT_EQ(2, azure::detectAzure(&debug.debugLog, sourcesOf(root)).cloudType);
    EXPECT_TRUE(debug.log.contains("dhclient.fifo.leases is not a regular file")) << debug.log.joined();
}

TEST(AzureDetectionTest, UnreadableLeaseEndsItsDirectoryOnly) {
    CleanEnvironment environment;
    testsupport::ScratchDirectory root;
    // A lease entry that cannot be opened (a dangling link; root opens every
    // plain file) ends the scan of /var/lib/dhcp, not of the next directory.
    root.makeDirectory("var/lib/dhcp", 0700);
    ASSERT_EQ(0, symlink("/nonexistent", root.at("var/lib/dhcp/dhclient.eth0.leases").c_str()));
    root.write("var/lib/dhclient/dhclient.eth1.leases", LEASE);
    DebugFixture debug;
    // The dangling link gives no proof, so 2 shows that the second directory was still scanned,
    // and the log check below shows that the first one did fail.
    EXPECT_EQ(2, azure::detectAzure(&debug.debugLog, sourcesOf(root)).cloudType);
    EXPECT_TRUE(debug.log.contains("Azure detection: caught exception: " +
                                   root.at("var/lib/dhcp/dhclient.eth0.leases") + ": No such file or directory"))
        << debug.log.joined();
}

TEST(AzureDetectionTest, MetadataAfterProofByDhcpOrAppService) {
    struct Case {
        const char* name;
        bool lease;
        const char* siteName;
        const char* qvId;
        const char* vemorId;
        const char* role;
        const char* productUuid;  // null: no file
        // Initialised in the order vmId, role name, deployment, subscription id, which is not the
        // order in which toString prints them.
        AzureMetadata expected;
    };
    // Instance id variables win over the product UUID, as the first row has both. The UUID is used
    // only at exactly 36 characters, not counting a line end: 35 and 37 leave the id empty. Its
    // first three groups are reversed by bytes and the text is lower-cased, so 1234ABCD-5678-9ABC
    // becomes cdab3412-7856-bc9a.
    const Case cases[] = {
        {"vemor fallback",
         true,
         nullptr,
         nullptr,
         "vm-from-vemor",
         "role",
         "1234ABCD-1234-5678-9ABC-DEF012345678\n",
         {"vm-from-vemor", "role", "", ""}},
        {"qv first", true, nullptr, "vm-from-qv", "vm-from-vemor", nullptr, nullptr, {"vm-from-qv", "", "", ""}},
        // The product UUID replaces the whole metadata: the role name goes.
        {"product uuid",
         true,
         nullptr,
         nullptr,
         nullptr,
         "role",
         "1234ABCD-5678-9ABC-DEF0-123456789ABC\n",
         {"cdab3412-7856-bc9a-def0-123456789abc", "", "", ""}},
        {"35 characters",
         true,
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         "1234ABCD-5678-9ABC-DEF0-123456789AB\n",
         {"", "", "", ""}},
        {"37 characters",
         true,
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         "1234ABCD-5678-9ABC-DEF0-123456789ABCD",
         {"", "", "", ""}},
        {"no uuid file", true, nullptr, nullptr, nullptr, nullptr, nullptr, {"", "", "", ""}},
        {"app service",
         false,
         "",
         nullptr,
         nullptr,
         nullptr,
         "1234ABCD-5678-9ABC-DEF0-123456789ABC",
         {"cdab3412-7856-bc9a-def0-123456789abc", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CleanEnvironment environment;
        // These come after environment and so override its unset values for this row; being
        // destroyed in reverse order, they are undone before it.
        ScopedVariable site("WEBSITE_SITE_NAME", c.siteName);
        ScopedVariable qvId("QV_AZURE_INSTANCEID", c.qvId);
        ScopedVariable vemorId("VEMOR_AZURE_INSTANCEID", c.vemorId);
        ScopedVariable role("QV_AZURE_ROLENAME", c.role);
        testsupport::ScratchDirectory root;
        if (c.lease) root.write("var/lib/dhcp/dhclient.eth0.leases", LEASE);
        if (c.productUuid != nullptr) root.write("sys/class/dmi/id/product_uuid", c.productUuid);
        // The service would answer, but proof by DHCP or App Service never asks it.
        const CLOUD_DATA data = azure::detectAzure(nullptr, sourcesOf(root, "full"));
        EXPECT_EQ(2, data.cloudType);
        ASSERT_TRUE(data.azure.has_value());
        // In "full" mode the server would supply the vmId expected in the next test, so a wrongly
        // made request would show up as a different text here.
        EXPECT_EQ(c.expected.toString(), data.azure->toString());
    }
}

TEST(AzureDetectionTest, MetadataServiceDecidesWithoutLocalProof) {
    CleanEnvironment environment;
    // Stays empty for all rows: with no lease file and no site name, the outcome depends on the
    // service alone.
    testsupport::ScratchDirectory root;
    struct Case {
        const char* mode;
        int32_t cloudType;
        AzureMetadata expected;
        const char* logged;
    };
    // A vmId is enough for Azure, so a missing subscription id only leaves its field empty and is
    // logged. A 200 answer with JSON content is rejected, as is a service that cannot be reached,
    // here through the empty mode.
    const Case cases[] = {
        {"full",
         2,
         {"13f56399-bd52-4150-9748-7190aae1ff21", "", "", "8d10da13-8125-4ba9-a717-bf7490507b3d"},
         "Azure detection: meta-data: AzureMetadata { vmId=13f56399-bd52-4150-9748-7190aae1ff21, "
         "subscriptionId=8d10da13-8125-4ba9-a717-bf7490507b3d, rolename=, deployment= }"},
        {"nosubscription",
         2,
         {"13f56399-bd52-4150-9748-7190aae1ff21", "", "", ""},
         "Unable to get Azure metadata. Error: Azure metadata API: subscriptionId/: HTTP Result: 404"},
        {"json", 0, {}, "Azure metadata API: vmId/: HTTP Result: 200 Content-Type: application/json"},
        {"", 0, {}, "Unable to get Azure metadata. Error: curl_easy_perform() failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        DebugFixture debug;
        const CLOUD_DATA data = azure::detectAzure(&debug.debugLog, sourcesOf(root, c.mode));
        EXPECT_EQ(c.cloudType, data.cloudType);
        EXPECT_EQ(c.cloudType == 2, data.azure.has_value());
        // Rows with cloud type 0 have no metadata to compare; whether its absence is right was
        // checked in the line above.
        if (data.azure) {
            EXPECT_EQ(c.expected.toString(), data.azure->toString());
        }
        EXPECT_TRUE(debug.log.contains(c.logged)) << debug.log.joined();
    }
}

TEST(AzureDetectionTest, SwitchOffWritesNothing) {
    CleanEnvironment environment;
    testsupport::ScratchDirectory root;
    root.write("var/lib/dhcp/dhclient.eth0.leases", LEASE);
    testsupport::RecordingLog log;
    util::FlagRegistry flags;
    // The log is connected but its flag is off. LeaseFiles expects the same lease find to be
    // logged, so an empty log here comes from the switch and not from a lack of messages.
    util::DebugLog debugLog(&log, flags.getBoolFlag("debugVirtualizationDetectionNative", false));
    EXPECT_EQ(2, azure::detectAzure(&debugLog, sourcesOf(root)).cloudType);
    EXPECT_EQ(2, azure::detectAzure(&debugLog, sourcesOf(root, "nosubscription")).cloudType);
    EXPECT_TRUE(log.empty()) << log.joined();
}

TEST(AzureDetectionTest, UuidByteOrder) {
    // Letters beyond F are not hexadecimal digits, so this passes only if characters are moved
    // without being parsed, and the distinct pairs show where each byte lands.
    std::string uuid = "AABBCCDD-EEFF-GGHH-IIJJ-KKLLMMNNOOPP";
    azure::reorderUuidBytes(uuid);
    // The groups of four, two and two bytes are reversed; the last two groups keep their order.
    EXPECT_EQ("DDCCBBAA-FFEE-HHGG-IIJJ-KKLLMMNNOOPP", uuid);
    // A text of the wrong length gives an empty id and no exception.
    EXPECT_EQ("", azure::vmIdOfProductUuid("short"));
}
