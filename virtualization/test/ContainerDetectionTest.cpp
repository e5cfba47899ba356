/*
 * Tests the judgement on fixed control-group texts, the names of the types and the debug switch.
 * Only the last check reads the real system, so it accepts each of the three answers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/RecordingLog.h"
#include "util/DebugLog.h"
#include "util/FlagRegistry.h"
#include "virtualization/container/ContainerDetection.h"

namespace {

using namespace virtualization::container;

// The mixed-case entry needs the lowercasing, and the one with lxc on its first line and docker on
// its second shows that Docker wins regardless of position. The null log also covers the unknown
// cases, which would otherwise write a debug line.
TEST(ContainerDetectionTest, judgesTheControlGroupText) {
    const std::string dockerId(64, 'a');
    const struct {
        std::string text;
        ContainerType expected;
    } cases[] = {
        {"12:memory:/docker/" + dockerId + "\n1:name=systemd:/docker/" + dockerId + "\n", CONTAINER_DOCKER},
        {"3:cpu:/lxc/web01\n", CONTAINER_LXC},
        {"3:cpu:/LXC/web01\n", CONTAINER_LXC},
        {"3:cpu:/lxc/a\n2:blkio:/docker/b\n", CONTAINER_DOCKER},
        {"1:name=systemd:/init.scope\n0::/init.scope\n", CONTAINER_UNKNOWN},
        {"", CONTAINER_UNKNOWN},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(containerTypeOfCgroupText(nullptr, entry.text), entry.expected) << entry.text;
    }
}

TEST(ContainerDetectionTest, namesTheTypesAndLogsOnlyWithItsFlag) {
    EXPECT_STREQ(toString(CONTAINER_DOCKER), "Docker");
    EXPECT_STREQ(toString(CONTAINER_LXC), "LXC");
    EXPECT_STREQ(toString(CONTAINER_UNKNOWN), "unknown");
    // 7 is outside the defined constants and must reach the default branch.
    EXPECT_STREQ(toString(7), "unknown");

    // The log takes the finest level, so the flag alone decides whether a line appears.
    testsupport::RecordingLog log(util::Log::LOG_FINEST);
    util::FlagRegistry flags;
    util::FlagRegistry::BoolHandle flag = flags.getBoolFlag("debugVirtualizationDetectionNative", false);
    const util::DebugLog debug(&log, flag);
    static_cast<void>(containerTypeOfCgroupText(&debug, "0::/init.scope\n"));
    EXPECT_TRUE(log.lines().empty());
    // The flag is switched after the DebugLog was built from its handle, so this also checks that
    // the same object follows a later change.
    static_cast<void>(flags.setBoolFlag("debugVirtualizationDetectionNative", true, false, 0));
    static_cast<void>(containerTypeOfCgroupText(&debug, "0::/init.scope\n"));
    // The count is checked before the live detection below, which may add a line of its own to
    // this log.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("Container detection: /proc/1/cgroup yielded nothing"), std::string::npos);
    // The live system gives one of the three answers and never throws.
    const ContainerType live = detectContainerType(&debug);
    EXPECT_TRUE(live == CONTAINER_UNKNOWN || live == CONTAINER_DOCKER || live == CONTAINER_LXC);
}

}  // namespace
