// The dump tree's limits: the settings' sizes, which limit a dump would pass,
// and what the program's directories take, on a real tree.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "TestConfigFile.h"
#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/settings/DumpQuota.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

namespace {

using namespace dumpproc;

TEST(DumpQuotaTest, sizesWithAndWithoutSuffix) {
    struct Case {
        const char* text;
        uint64_t expected;
    };
    const Case cases[] = {
        {"0", 0},   {"4096", 4096}, {"3K", 3072}, {"2M", 2u << 20}, {"5G", 5ull << 30}, {"1T", 1ull << 40},
        {"16E", 7}, {"-1", 7},      {"", 7},      {"K", 7},         {"12KB", 7},        {"99999999999T", UINT64_MAX},
    };
    for (const Case& test : cases) EXPECT_EQ(test.expected, dumpproc_parseSize(test.text, 7)) << test.text;
    EXPECT_EQ(7u, dumpproc_parseSize(nullptr, 7));
}

TEST(DumpQuotaTest, defaultsFollowTheFileSystemUpToTheirCap) {
    const DumpQuota small = dumpproc_readDumpQuota(10ull << 30);
    EXPECT_EQ(1ull << 30, small.maxUse);
    EXPECT_EQ((10ull << 30) / 100 * 15, small.keepFree);
    EXPECT_EQ(small.maxUse / 4, small.maxUsePerUser);
    const DumpQuota large = dumpproc_readDumpQuota(1ull << 40);
    EXPECT_EQ(4ull << 30, large.maxUse);
    EXPECT_EQ(4ull << 30, large.keepFree);
}

// Over generated uses, reservations and free space: a dump is refused exactly
// when it would pass one of the three limits, and the first one it passes
// (the user's share, then the ceiling, then the free space kept) is named.
TEST(DumpQuotaTest, aDumpIsRefusedExactlyWhenItPassesALimitAndTheLimitIsNamed) {
    std::mt19937_64 random(124);
    auto below = [&](uint64_t bound) { return random() % bound; };
    for (int round = 0; round < 20000; ++round) {
        DumpQuota quota;
        quota.maxUse = below(1000);
        quota.maxUsePerUser = below(1000);
        quota.keepFree = below(1000);
        DumpUse use;
        use.total = below(1000);
        use.user = below(use.total + 1);
        const uint64_t reservedTotal = below(300);
        const uint64_t reservedUser = below(reservedTotal + 1);
        const uint64_t freeSpace = below(2000);
        const uint64_t bytes = below(300);
        const bool share = use.user + reservedUser + bytes > quota.maxUsePerUser;
        const bool ceiling = use.total + reservedTotal + bytes > quota.maxUse;
        const bool keepFree = reservedTotal + bytes + quota.keepFree > freeSpace;
        const std::string reason = dumpproc_passedDumpLimit(quota, use, reservedTotal, reservedUser, freeSpace, bytes);
        ASSERT_EQ(share || ceiling || keepFree, !reason.empty()) << round;
        const char* named = share ? "user's share" : ceiling ? "ceiling" : "free space kept";
        if (!reason.empty()) {
            ASSERT_NE(std::string::npos, reason.find(named)) << reason;
        }
    }
    // Sizes near the top of the range saturate rather than wrap.
    DumpQuota quota;
    quota.maxUse = quota.maxUsePerUser = UINT64_MAX - 1;
    DumpUse use;
    use.total = use.user = UINT64_MAX - 5;
    EXPECT_FALSE(dumpproc_passedDumpLimit(quota, use, 0, 0, UINT64_MAX, 10).empty());
}

// Only root's private directories count, each for the user whose id is its
// group; a user's own files or directories in the shared base, and links,
// count for no one.
TEST(DumpQuotaTest, onlyTheProgramsDirectoriesCountEachForItsUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "the program's directories are root's";
    testsupport::ScratchDirectory base("kestrova-quota", 01777);
    const std::string setup =
        "cd " + base.path() +
        " && mkdir -m 0700 first second open users && head -c 100000 /dev/urandom > first/core"
        " && mkdir first/libs && head -c 50000 /dev/urandom > first/libs/lib && head -c 70000 /dev/urandom > "
        "second/core && chgrp 1000 first && chgrp 2000 second && chmod 0755 open && head -c 90000 /dev/urandom > "
        "open/core && chown 65534 users && head -c 90000 /dev/urandom > users/core && head -c 90000 /dev/urandom > "
        "loose && ln -s first link";
    ASSERT_EQ(0, testsupport::runShell(setup).exitCode);
    auto du = [&](const std::string& name) {
        return std::stoull(testsupport::runShell("du -sB1 " + base.path() + "/" + name + " | cut -f1").output);
    };
    DumpOwner owner;
    owner.user = 1000;
    owner.bases = {base.path(), "", base.path()};
    const DumpUse use = dumpproc_measureDumpUse(owner);
    EXPECT_EQ(du("first"), use.user);
    EXPECT_EQ(du("first") + du("second"), use.total);
    owner.user = 3000;
    EXPECT_EQ(0u, dumpproc_measureDumpUse(owner).user);
}

}  // namespace

namespace {

// Crash reports on a file system of their own: its free space decides, not
// the dump base's. A full report file system refuses the report with the
// line that names the limit; the dump base, with room, still takes it.
TEST(DumpQuotaTest, eachBaseIsCheckedOnItsOwnFileSystem) {
    if (::geteuid() != 0) GTEST_SKIP() << "tmpfs mounts are root's";
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "no mount namespace can be made here";
    }
    testsupport::ScratchDirectory scratch("kestrova-bases");
    const std::string dumps = scratch.makeDirectory("dumps", 0755);
    const std::string reports = scratch.makeDirectory("reports", 0755);
    const std::string logs = scratch.makeDirectory("logs", 0755);
    ASSERT_EQ(0, ::mount("tmpfs", dumps.c_str(), "tmpfs", 0, "size=64m"));
    ASSERT_EQ(0, ::mount("tmpfs", reports.c_str(), "tmpfs", 0, "size=4m"));
    // The reports' file system full but for a few blocks.
    (void)testsupport::runShell("dd if=/dev/zero of=" + reports + "/fill bs=64k 2>/dev/null");
    // Ceilings far off: the free space kept is what the full one passes.
    dumpproc_test::ConfigFile config("[vemordumpproc]\nmaxUse 1G\nmaxUsePerUser 1G\nkeepFree 1M\n");
    dumpproc_openLog(logs.c_str());
    DumpOwner owner;
    owner.user = 65534;
    owner.bases = {dumps, reports};
    EXPECT_TRUE(dumpproc_fitsDumpQuota(owner, 256 * 1024, "write crash report"));
    EXPECT_FALSE(dumpproc_fitsDumpQuota(owner, 256 * 1024, "write crash report", reports));
    EXPECT_TRUE(dumpproc_fitsDumpQuota(owner, 256 * 1024, "write crash report", dumps));
    dumpproc_closeLog();
    const std::string log = testsupport::readFile(logs + "/vemordumpproc.log");
    EXPECT_NE(std::string::npos, log.find("Will not write crash report, it would leave less than the free space kept"))
        << log;
    (void)::umount2(reports.c_str(), MNT_DETACH);
    (void)::umount2(dumps.c_str(), MNT_DETACH);
}

}  // namespace
