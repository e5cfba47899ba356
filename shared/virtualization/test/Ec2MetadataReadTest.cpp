/*
 * Reads whole metadata records from the fake server with readEc2Metadata and checks which fields
 * are filled, whether the record counts as complete, and what reaches the debug log. Items are
 * fetched in sequence: a missing required one ends the read and leaves later fields at their
 * defaults, while a missing optional one just stays empty.
 */
#include <gtest/gtest.h>

#include "DetectionTestSupport.h"
#include "testsupport/RecordingLog.h"
#include "util/DebugLog.h"
#include "util/FlagRegistry.h"
#include "virtualization/RestAPIHttpRequest.h"
#include "virtualization/cloud/ec2/Ec2Metadata.h"

using virtualization::cloud::ec2::Ec2Metadata;
using virtualization::cloud::ec2::readEc2Metadata;

TEST(Ec2MetadataReadTest, FullServiceGivesCompleteRecord) {
    DebugFixture debug;
    Ec2Metadata m = readEc2Metadata(&debug.debugLog, metadataServer().url("/ec2/full"));
    EXPECT_TRUE(m.complete);
    EXPECT_EQ(
        "Ec2Metadata { complete=true, instance-id=i-0abc, security-groups={ sg-a, sg-b }, instance-type=m3.medium, "
        "availability-zone=eu-west-1a, ami-id=ami-123, public-ipv4=203.0.113.7 local-ipv4=10.0.0.7 "
        "public-hostname=ec2-203-0-113-7.example, local-hostname=ip-10-0-0-7.internal, "
        "hostname=ip-10-0-0-7.internal, openstack-json=<24 bytes> devices={ (ami, sda1), (ebs1, sdb), "
        "(ephemeral0, sdc), (root, /dev/sda1) } }",
        m.toString());
    EXPECT_TRUE(debug.log.contains("EC2 detection: meta data items: ami-id block-device-mapping/ hostname instance-id"))
        << debug.log.joined();
    // Item names may be logged, but this content may not; the record text likewise gives
    // openstack-json by its size.
    EXPECT_FALSE(debug.log.contains("secret"));
}

TEST(Ec2MetadataReadTest, NewRecordText) {
    EXPECT_EQ(
        "Ec2Metadata { complete=false, instance-id=, security-groups={  }, instance-type=, availability-zone=, "
        "ami-id=, public-ipv4=<undefined> local-ipv4=<undefined> public-hostname=, local-hostname=, hostname=, "
        "openstack-json= devices={  } }",
        Ec2Metadata().toString());
}

TEST(Ec2MetadataReadTest, EmptyInstanceIdCostsOneRequest) {
    Ec2Metadata m = readEc2Metadata(nullptr, metadataServer().url("/ec2/noid"));
    EXPECT_FALSE(m.complete);
    // An empty id ends the read at once. The count is cumulative for the mode, so another read of
    // "noid" in this process would break the expectation.
    EXPECT_EQ(1, requestsOf("noid"));
}

TEST(Ec2MetadataReadTest, PublicAddress404StopsTheRead) {
    DebugFixture debug;
    Ec2Metadata m = readEc2Metadata(&debug.debugLog, metadataServer().url("/ec2/nopublic"));
    EXPECT_FALSE(m.complete);
    EXPECT_EQ("ami-123", m.amiId);
    // The AMI id was read before the failing address and is kept. Family 0 marks an address that
    // was never set, and the fields after it show that the read went no further.
    EXPECT_EQ(0, m.publicIpv4.getFamily());
    EXPECT_TRUE(m.localHostname.empty());
    EXPECT_TRUE(m.blockDeviceMapping.empty());
    EXPECT_TRUE(debug.log.contains("Unable to get EC2 metadata. Error: EC2 metadata API: ")) << debug.log.joined();
    EXPECT_TRUE(debug.log.contains("HTTP Result: 404")) << debug.log.joined();
}

// In contrast to the public address, hostname and the OpenStack JSON may be missing: the read
// continues to the block devices and still ends complete.
TEST(Ec2MetadataReadTest, MissingOptionalItemsStillComplete) {
    Ec2Metadata m = readEc2Metadata(nullptr, metadataServer().url("/ec2/optional"));
    EXPECT_TRUE(m.complete);
    EXPECT_TRUE(m.hostname.empty());
    EXPECT_TRUE(m.openstackJson.empty());
    EXPECT_EQ(4u, m.blockDeviceMapping.size());
}

TEST(Ec2MetadataReadTest, UnsafeListingNamesNeverReachAUrl) {
    DebugFixture debug;
    Ec2Metadata m = readEc2Metadata(&debug.debugLog, metadataServer().url("/ec2/badname"));
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"ami", "sda1"}, {"ephemeral0", "sdc"}}),
              m.blockDeviceMapping);
    // The debug lines give sizes only (and must format through the log's own formatter).
    EXPECT_TRUE(debug.log.contains("EC2 detection: skipped block-device name of 6 bytes")) << debug.log.joined();
}
