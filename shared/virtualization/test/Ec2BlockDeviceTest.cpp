/*
 * Checks how EC2 block device mappings are classified as EBS or instance storage, and how a local
 * device is matched to its mapping entry. Classification looks at the mapping name first and, for
 * the root entry, at the instance type. Lookup then compares the letters of the device names, so
 * differing prefixes and partition numbers still match.
 */
#include <gtest/gtest.h>

#include "virtualization/cloud/ec2/Ec2Metadata.h"

using namespace virtualization::cloud::ec2;

namespace {
const std::vector<std::pair<std::string, std::string>> MAPPING = {
    {"ami", "sda1"}, {"ebs1", "sdb"}, {"ephemeral0", "sdc"}, {"root", "/dev/sda1"}};
}

TEST(Ec2BlockDeviceTest, KindsByMappingNameAndInstanceType) {
    const auto medium = buildDeviceTypes(MAPPING, "m3.medium");
    // Root stays UNKNOWN for this instance type, while the next checks expect EBS for the same
    // entry under others.
    EXPECT_EQ((std::map<std::string, DiskType>{{"sda1", EBS}, {"sdb", EBS}, {"sdc", INSTANCE}, {"/dev/sda1", UNKNOWN}}),
              medium);
    EXPECT_EQ(EBS, buildDeviceTypes(MAPPING, "t2.micro").at("/dev/sda1"));
    for (const char* type : {"c4.2xlarge", "c4.large", "t1.micro", "t2.small"}) {
        EXPECT_EQ(EBS, buildDeviceTypes({{"root", "x"}}, type).at("x")) << type;
    }
    EXPECT_EQ(UNKNOWN, buildDeviceTypes({{"root", "x"}}, "t2.nano").at("x"));
}

TEST(Ec2BlockDeviceTest, MergeOrder) {
    struct Case {
        const char* first;
        const char* second;
        DiskType expected;
    };
    // Two entries name the same device, in both orders: INSTANCE beats EBS, and EBS beats UNKNOWN,
    // whichever comes first.
    const Case cases[] = {
        {"ebs2", "ephemeral1", INSTANCE},
        {"ephemeral1", "ebs2", INSTANCE},
        {"root", "ami", EBS},
        {"ami", "root", EBS},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, buildDeviceTypes({{c.first, "sdd"}, {c.second, "sdd"}}, "m3.medium").at("sdd"))
            << c.first << " then " << c.second;
    }
}

TEST(Ec2BlockDeviceTest, DeviceNameParts) {
    struct Case {
        const char* name;
        bool parsed;
        const char* part;
    };
    // Partition digits are dropped from the part. A failed parse need not leave it empty:
    // "nvme0n1" comes back whole, "sd1" gives nothing.
    const Case cases[] = {
        {"/dev/sda1", true, "a"},  {"sda", true, "a"},     {"xvda", true, "a"},
        {"/dev/xvda2", true, "a"}, {"vdb3", true, "b"},    {"/dev/vdaa", true, "aa"},
        {"sd1", false, ""},        {"/dev/sd", false, ""}, {"nvme0n1", false, "nvme0n1"},
    };
    for (const Case& c : cases) {
        std::string part;
        EXPECT_EQ(c.parsed, parseDeviceName(c.name, part)) << c.name;
        EXPECT_EQ(c.part, part) << c.name;
    }
}

TEST(Ec2BlockDeviceTest, Lookup) {
    Ec2Metadata record;
    record.instanceType = "m3.medium";
    record.blockDeviceMapping = MAPPING;
    record.blockDeviceMapping.push_back({"ephemeral1", "sdaa"});
    record.blockDeviceMapping.push_back({"ebs9", "/dev/sd"});
    using Result = std::pair<DiskType, std::string>;
    // With -1 the name decides: "xvdc" and "sdc" share the letter c, and the mapping's own
    // spelling is returned.
    EXPECT_EQ(Result(INSTANCE, "sdc"), record.getBlockDeviceMapping(-1, "xvdc"));
    EXPECT_EQ(Result(EBS, "sdb"), record.getBlockDeviceMapping(-1, "xvdb"));
    EXPECT_EQ(Result(EBS, "sdb"), record.getBlockDeviceMapping(1, ""));
    // Indexes count through the letters, a as 0 and z as 25, so "aa" is 26.
    EXPECT_EQ(Result(INSTANCE, "sdaa"), record.getBlockDeviceMapping(26, ""));
    // '/dev/sda1' sorts before 'sda1': the first key in order wins.
    EXPECT_EQ(Result(UNKNOWN, "/dev/sda1"), record.getBlockDeviceMapping(0, ""));
    EXPECT_EQ(Result(UNKNOWN, ""), record.getBlockDeviceMapping(-1, "nvme0n1"));
    // The mapping holds this very name, but without a letter part it cannot be matched.
    EXPECT_EQ(Result(UNKNOWN, ""), record.getBlockDeviceMapping(-1, "/dev/sd"));
    EXPECT_EQ(Result(UNKNOWN, ""), record.getBlockDeviceMapping(99, ""));

    Ec2Metadata empty;
    EXPECT_EQ(Result(UNKNOWN, ""), empty.getBlockDeviceMapping(0, "sda"));
}
