/*
 * Tests two readers of cgroup files under a root directory passed in: one turns the memory limit
 * into a number of MiB, the other derives a container type from the text for process 1. Each table
 * row gets its own scratch directory, filled before the call and passed as the root, so rows
 * cannot see each other's files. Rows then check the returned value together with the failure
 * path, an exception for the limit and a debug line for the container. The last test leaves the
 * scratch tree and compares detection with the machine's own file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "DetectionTestSupport.h"
#include "testsupport/ScratchDirectory.h"
#include "util/BaseException.h"
#include "virtualization/container/ContainerDetection.h"
#include "virtualization/paas/CgroupMemoryLimit.h"

using virtualization::paas::getCgroupMemoryLimit;
namespace container = virtualization::container;

namespace {
const char* const LIMIT_FILE = "sys/fs/cgroup/memory/memory.limit_in_bytes";
}

TEST(CgroupMemoryLimitTest, LimitFileTable) {
    const uint64_t page = static_cast<uint64_t>(getpagesize());
    // The largest multiple of the page size that fits in a signed 64-bit number. With 4096-byte
    // pages that is 9223372036854771712, and one byte less already counts as a real limit of
    // 8796093022207 MiB.
    const uint64_t unlimited = page * (static_cast<uint64_t>(INT64_MAX) / page);
    struct Case {
        std::string content;  // "-" for no file
        uint64_t expected;
        const char* error;
    };
    // Results are whole MiB, rounded down: 536870912 bytes give 512, one byte fewer gives 511.
    // Zero stands for no limit, which covers a missing file as well as a huge value, while an
    // empty or non-numeric file must throw.
    const Case cases[] = {
        {std::to_string(unlimited) + "\n", 0, nullptr},
        {std::to_string(INT64_MAX) + "\n", 0, nullptr},
        {std::to_string(unlimited - 1) + "\n", (unlimited - 1) >> 20, nullptr},
        {"536870912\n", 512, nullptr},
        {"536870911\n", 511, nullptr},
        {"512 M\n", 512, nullptr},
        {"524288 k", 512, nullptr},
        {"2 G", 2048, nullptr},
        // A unit product beyond 64 bits is no small limit but none.
        {"99999999999999 G", 0, nullptr},
        {"512 T", 0, "Could not convert to Bytes"},
        {"", 0, "Cannot read cgroup memory file"},
        {"max\n", 0, "Cannot read cgroup memory file"},
        {"-", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.content + "\"");
        testsupport::ScratchDirectory root("kestrova-cgroup");
        // An empty content still creates the file and expects an exception; only "-" leaves it out
        // and expects 0.
        if (c.content != "-") root.write(LIMIT_FILE, c.content);
        if (c.error == nullptr) {
            EXPECT_EQ(c.expected, getCgroupMemoryLimit(root.path()));
            continue;
        }
        try {
            getCgroupMemoryLimit(root.path());
            // Records the failure without leaving the loop, so the remaining rows still run.
            ADD_FAILURE() << "no exception";
        } catch (const util::BaseException& e) {
            EXPECT_EQ(c.error, e.getMessage());
        }
    }
}

// Only the cgroup v1 file counts: a v2 host with a limit reports none.
TEST(CgroupMemoryLimitTest, UnifiedHierarchyReportsNoLimit) {
    testsupport::ScratchDirectory root("kestrova-cgroup");
    root.write("sys/fs/cgroup/cgroup.controllers", "cpuset cpu io memory pids\n");
    // The same number in the v1 file would give 512.
    root.write("sys/fs/cgroup/memory.max", "536870912\n");
    EXPECT_EQ(0u, getCgroupMemoryLimit(root.path()));
}

TEST(ContainerDetectionTest, ProcessOneCgroupTable) {
    const std::string dockerId(64, 'a');
    struct Case {
        const char* name;
        std::string content;  // "-" for no file
        container::ContainerType expected;
        const char* line;
    };
    // A null line means that nothing may be logged. In the "both words" row the lxc line comes
    // first and Docker still wins, so the order of the lines must not decide.
    const Case cases[] = {
        {"docker", "12:memory:/docker/" + dockerId + "\n11:cpu:/docker/" + dockerId + "\n",
         container::CONTAINER_TYPE_DOCKER, nullptr},
        {"lxc", "3:cpu:/lxc/web01\n", container::CONTAINER_TYPE_LXC, nullptr},
        {"LXC in capitals", "3:cpu:/LXC/web01\n", container::CONTAINER_TYPE_LXC, nullptr},
        {"both words", "2:cpu:/lxc/web01\n1:memory:/docker/" + dockerId + "\n", container::CONTAINER_TYPE_DOCKER,
         nullptr},
        {"cgroup v2 root", "0::/\n", container::CONTAINER_TYPE_UNKNOWN,
         "Container detection: /proc/1/cgroup yielded nothing"},
        {"systemd only", "1:name=systemd:/init.scope\n", container::CONTAINER_TYPE_UNKNOWN,
         "Container detection: /proc/1/cgroup yielded nothing"},
        {"no file", "-", container::CONTAINER_TYPE_UNKNOWN,
         "Container detection: Exception determining container type: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScratchDirectory root("kestrova-container");
        if (c.content != "-") root.write("proc/1/cgroup", c.content);
        // Built anew for each row, because the check for an empty log would otherwise see lines of
        // earlier rows.
        DebugFixture fixture;
        const container::ContainerType type = container::detectContainerType(&fixture.debugLog, root.path());
        EXPECT_EQ(c.expected, type);
        if (c.line != nullptr) {
            EXPECT_TRUE(fixture.log.contains(c.line)) << fixture.log.joined();
        } else {
            EXPECT_TRUE(fixture.log.empty()) << fixture.log.joined();
        }
        // The log is optional: with a null one the type must be the same, also on the path where
        // reading fails.
        EXPECT_EQ(c.expected, container::detectContainerType(nullptr, root.path()));
    }
    EXPECT_STREQ("Docker", container::toString(container::CONTAINER_TYPE_DOCKER));
    EXPECT_STREQ("LXC", container::toString(container::CONTAINER_TYPE_LXC));
    EXPECT_STREQ("unknown", container::toString(container::CONTAINER_TYPE_UNKNOWN));
    // A number cast into the enum must also yield a string.
    EXPECT_STREQ("unknown", container::toString(static_cast<container::ContainerType>(7)));
}

// The exception line names the missing file, and the real /proc/1/cgroup is read.
TEST(ContainerDetectionTest, ExceptionLineNamesTheFileAndTheLiveFileIsRead) {
    DebugFixture fixture;
    container::detectContainerType(&fixture.debugLog, "/nonexistent-root");
    EXPECT_TRUE(fixture.log.contains("/nonexistent-root/proc/1/cgroup")) << fixture.log.joined();
    // The expected type is computed from the live text, so the test holds inside a container and
    // outside one.
    const std::string live = testsupport::readFile("/proc/1/cgroup");
    EXPECT_EQ(container::containerTypeOfText(live), container::detectContainerType(nullptr));
}
