/*
 * Tests the disk side of the OS layer in three settings: on the live host, with df, findmnt and
 * /proc/diskstats as independent witnesses; in a private mount namespace entered by a helper
 * program; and on a fixture tree with a hand-written mtab and diskstats, where space figures come
 * from a table. Live figures move while a test runs, so those tests check that a value lies
 * between two readings. The fixture tests compare exact numbers and provoke cases a host can't
 * supply on demand. The remaining tests cover the generic base class, which can't read mounts, and
 * the sector size fallback.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "OsTestSupport.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "util/FlagRegistry.h"
#include "util/OsApi.h"
#include "util/osapi/IDisk.h"
#include "util/osapi/linux/Disk.h"

namespace osapi = util::osapi;

namespace {

// Keeps nothing but the command's output, so callers detect a failed command by the number of
// words or by the keys they get back.
std::string shell(const std::string& command) { return testsupport::runShell(command).output; }

// Splits at runs of white space, so the column padding in the tools' output yields no empty words,
// and blank output yields an empty vector.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

// The fields of one device's /proc/diskstats line.
std::vector<unsigned long long> diskStatsOf(const std::string& device) {
    // Turns "/dev/sda1" into "sda1". A name without a slash stays whole, because npos + 1 wraps to
    // 0.
    const std::string name = device.substr(device.rfind('/') + 1);
    // Compares the whole third column, so sda1 does not also pick up the line of sda10. A device
    // without a line gives an empty vector, which the caller tests by size.
    const std::vector<std::string> fields = words(shell("awk '$3 == \"" + name + "\"' /proc/diskstats"));
    std::vector<unsigned long long> numbers;
    // The device name in column 2 converts to 0 but keeps its place, so indexes equal diskstats
    // columns: 0 and 1 hold major and minor, 3 reads, 5 sectors read, 7 writes, 9 sectors written.
    for (const std::string& field : fields) numbers.push_back(std::strtoull(field.c_str(), nullptr, 10));
    return numbers;
}

}  // namespace

// Checks the filtered mounts against two tools: df for the space figures, which may move during
// the test, and findmnt for device, type and options, which are compared exactly.
TEST(OsDiskTest, liveMountsAgreeWithDfAndFindmnt) {
    auto api = util::OsApi::create();
    osapi::IDisk* disk = api->getDisk();
    osapi::DiskMountMap mounts;
    ASSERT_TRUE(disk->getMountData(mounts, true).isSuccess());
    ASSERT_FALSE(mounts.empty());
    for (const auto& entry : mounts) {
        const std::string& mountPoint = entry.first;
        if (mountPoint.find_first_of(" \t\\") != std::string::npos) continue;  // escaped in the tools' output
        // A busy disk changes while df runs: df's figures must lie between
        // two readings of ours around it; read again a few times if not.
        std::vector<std::string> df;
        osapi::DiskMountData ours;
        bool bracketed = false;
        // Takes the two readings in either order, since space can shrink as well as grow: with
        // readings of 500 and 400, a df value of 450 passes and 510 does not.
        auto between = [](uint64_t first, uint64_t second, const std::string& text) {
            const uint64_t value = std::strtoull(text.c_str(), nullptr, 10);
            return std::min(first, second) <= value && value <= std::max(first, second);
        };
        // Stops at the first attempt where both df figures are bracketed. The variables df, ours
        // and bracketed live outside the loop because the checks below use the values of the last
        // attempt.
        for (int attempt = 0; attempt < 10 && !bracketed; ++attempt) {
            osapi::DiskMountMap before;
            osapi::DiskMountMap after;
            ASSERT_TRUE(disk->getMountData(before, true).isSuccess());
            // The option -B1 makes df print bytes, the unit of our figures, and tail drops its
            // header line, which leaves exactly two words.
            df = words(shell("df -B1 --output=used,avail '" + mountPoint + "' | tail -1"));
            ASSERT_TRUE(disk->getMountData(after, true).isSuccess());
            ASSERT_EQ(2u, df.size()) << mountPoint;
            const osapi::DiskMountData& first = before[mountPoint];
            ours = after[mountPoint];
            bracketed = between(first.used, ours.used, df[0]) && between(first.available, ours.available, df[1]);
        }
        EXPECT_TRUE(bracketed) << mountPoint << ": df " << df[0] << " " << df[1] << ", ours " << ours.used << " "
                               << ours.available;
        // The total is defined as used plus available, not as the size of the file system. Both
        // sides come from the same reading, so this holds even on a busy disk.
        EXPECT_EQ(ours.total, ours.used + ours.available);

        // If several file systems are stacked on one mount point, findmnt lists each of them; tail
        // keeps the last one listed.
        const std::vector<std::string> findmnt =
            words(shell("findmnt --tab-file /proc/self/mounts -n -r -o SOURCE,FSTYPE,OPTIONS --mountpoint '" +
                        mountPoint + "' | tail -1"));
        ASSERT_EQ(3u, findmnt.size()) << mountPoint;
        EXPECT_EQ(findmnt[0], entry.second.device) << mountPoint;
        EXPECT_EQ(findmnt[1], entry.second.fileSystemType) << mountPoint;
        EXPECT_EQ(findmnt[2], entry.second.options) << mountPoint;
    }
}

// These counters grow as the device is used, so a value read between two looks at diskstats must
// be at least the first and at most the second. The order before, getMountData, after is what
// makes the comparisons valid.
TEST(OsDiskTest, rootDeviceCountersLieBetweenTwoReadsOfDiskstats) {
    auto api = util::OsApi::create();
    osapi::DiskMount root;
    ASSERT_TRUE(api->getDisk()->getMount(root, "/").isSuccess());
    ASSERT_EQ("/", root.first);
    const std::vector<unsigned long long> before = diskStatsOf(root.second.device);
    // Index 9 is the highest one used below, hence at least 10 fields. A root on an overlay or a
    // network file system has no diskstats line at all, so the test is skipped there.
    if (before.size() < 10) GTEST_SKIP() << "the root device " << root.second.device << " has no diskstats line";
    osapi::DiskMountMap mounts;
    // Read without the filter, so that the root entry doesn't depend on what the filter would
    // drop.
    ASSERT_TRUE(api->getDisk()->getMountData(mounts, false).isSuccess());
    const std::vector<unsigned long long> after = diskStatsOf(root.second.device);
    ASSERT_GE(after.size(), 10u);
    const osapi::DiskMountData& data = mounts["/"];
    EXPECT_EQ(std::to_string(before[0]) + ":" + std::to_string(before[1]), data.deviceNumber);
    ASSERT_TRUE(data.io != nullptr);
    EXPECT_LE(before[3], data.io->readCount);
    EXPECT_GE(after[3], data.io->readCount);
    EXPECT_LE(before[7], data.io->writeCount);
    EXPECT_GE(after[7], data.io->writeCount);
    EXPECT_LE(before[5] * 512, data.io->bytesRead);
    EXPECT_GE(after[5] * 512, data.io->bytesRead);
    EXPECT_LE(before[9] * 512, data.io->bytesWritten);
    EXPECT_GE(after[9] * 512, data.io->bytesWritten);
}

TEST(OsDiskTest, mountPointLookups) {
    auto api = util::OsApi::create();
    osapi::IDisk* disk = api->getDisk();
    std::string mountPoint;
    // /proc/self is a symbolic link to a directory of the running process; both lie on the proc
    // mount, so the answer is the mount point above them.
    ASSERT_TRUE(disk->getMountPointForPath(mountPoint, "/proc/self").isSuccess());
    EXPECT_EQ("/proc", mountPoint);
    EXPECT_TRUE(disk->isMountPoint("/proc"));

    // The expected text must stand at the start of the message; the system's reason after
    // "resolve: " is left open. The variable still holds "/proc" from the lookup above, so finding
    // it empty proves that a failed lookup clears its output.
    const util::Result missing = disk->getMountPointForPath(mountPoint, "/no/such/kestrova/path");
    EXPECT_EQ(0u, missing.getMessage().find(
                      "Failed to resolve path '/no/such/kestrova/path' for mount point detection: resolve: "))
        << missing.getMessage();
    EXPECT_TRUE(mountPoint.empty());

    osapi::DiskMountPointMap byMountPoint;
    osapi::DiskDeviceMap byDevice;
    ASSERT_TRUE(disk->getMountPoints(byMountPoint).isSuccess());
    ASSERT_TRUE(disk->getMountDevices(byDevice).isSuccess());
    EXPECT_EQ("proc", byMountPoint["/proc"].fileSystemType) << "lookups are not filtered";
    EXPECT_FALSE(byDevice.empty());
}

// The work is done by a child under unshare: -r maps the user to root in a new user namespace and
// -m gives it a mount table of its own, so a mount made there needs no privileges and stays off
// the host.
TEST(OsDiskTest, tmpfsIsReportedOnlyWithTheBlacklistDisabled) {
    if (!ostest::unshareWorks("-rm")) GTEST_SKIP() << "unprivileged mount namespaces are not available here";
    const testsupport::ScratchDirectory directory("kestrova-disk");
    const auto values = ostest::keyValues(
        shell("unshare -rm " + testsupport::helperPath("OsNamespaceHelper") + " disk '" + directory.path() + "' 2>&1"));
    // The streamed at("error") is evaluated only when the assertion fails, which is when the key
    // exists; otherwise it would throw.
    ASSERT_EQ(0u, values.count("error")) << values.at("error");
    EXPECT_EQ("Success", values.at("result"));
    EXPECT_EQ("tmpfs", values.at("type"));
    EXPECT_NE("0", values.at("total"));
    EXPECT_EQ("0", values.at("filtered"));
    EXPECT_EQ("1", values.at("flagged"));
}

namespace {

// Counts in blocks of 4096 bytes, the f_frsize that FixtureDisk reports. As in statvfs, free
// blocks include those reserved for privileged users and available blocks do not.
struct Space {
    unsigned long blocks;
    unsigned long freeBlocks;
    unsigned long availableBlocks;
};

// Reads the fixture's mount table and diskstats below its root; the space
// figures come from a table instead of statvfs64.
class FixtureDisk : public osapi::linux::Disk {
public:
    explicit FixtureDisk(util::OsApi* api) : osapi::linux::Disk(api) {}
    std::map<std::string, Space> space;

protected:
    // Keeps the calling convention of statvfs64, -1 with errno set on failure, so the base class
    // handles a missing table entry like a real failed call.
    int statFileSystem(const std::string& mountPoint, struct statvfs64& figures) const override {
        const auto entry = space.find(mountPoint);
        if (entry == space.end()) {
            errno = EACCES;
            return -1;
        }
        // Clears the fields that are not set below, so the caller never sees leftovers from its
        // own stack.
        figures = {};
        figures.f_frsize = 4096;
        figures.f_blocks = entry->second.blocks;
        figures.f_bfree = entry->second.freeBlocks;
        figures.f_bavail = entry->second.availableBlocks;
        return 0;
    }
};

// Gives each test a fresh tree, flag registry, log and disk object, so that neither cached mounts
// nor changed flags carry over from one test to the next.
class OsDiskFixtureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The rows set up distinct cases: sda1 and sdb1 are mounted twice, sda10 shares a name
        // prefix with sda1, /bound carries the bind option, /gone has no directory, /unmeasured
        // has no space figures, /overcommitted has figures that overflow, and /run is a tmpfs.
        tree_.write("etc/mtab",
                    "/dev/sda1 / ext4 rw,relatime 0 0\n"
                    "/dev/sda1 /var/lib/docker ext4 rw 0 0\n"
                    "/dev/sdb1 /srv/a xfs rw 0 0\n"
                    "/dev/sdb1 /srv/b xfs rw 0 0\n"
                    "/dev/sda10 /data ext4 rw 0 0\n"
                    "/dev/sdc1 /bound ext4 rw,bind 0 0\n"
                    "/dev/sdd1 /gone ext4 rw 0 0\n"
                    "/dev/sde1 /unmeasured ext4 rw 0 0\n"
                    "/dev/sdf1 /overcommitted ext4 rw 0 0\n"
                    "tmpfs /run tmpfs rw,nosuid 0 0\n");
        // One normal line, one with all counters zero, one too short to use, and one with 2^63 and
        // 2^64 - 1, which a signed 64-bit parse could not hold.
        tree_.write("proc/diskstats",
                    "   8       1 sda1 100 3 2000 40 50 6 800 70 0 110 120 0 0 0 0\n"
                    "   8      10 sda10 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
                    "   8      17 sdb1 5 0 9\n"
                    "   8      81 sdf1 9223372036854775808 0 16 0 18446744073709551615 0 8 0 0 0 0 0 0 0 0\n");
        // The .keep files serve to create the directories. /gone is left out on purpose so that
        // resolving it fails; srv/a/x gives the lookup test a path below a mount point.
        for (const char* directory :
             {"var/lib/docker/", "srv/a/x/", "srv/b/", "data/", "bound/", "unmeasured/", "overcommitted/", "run/"}) {
            tree_.write(std::string(directory) + ".keep", "");
        }
        api_ =
            util::OsApi::create(&registry_, &log_, registry_.getBoolFlag("debugAgentOsApiNative", true), tree_.path());
        disk_.reset(new FixtureDisk(api_.get()));
        const Space normal{1000, 400, 300};
        // /unmeasured is missing here on purpose, which makes statFileSystem fail for it.
        for (const char* mountPoint : {"/", "/var/lib/docker", "/srv/a", "/srv/b", "/data", "/bound", "/run"}) {
            disk_->space[mountPoint] = normal;
        }
        // Available blocks beyond what the sum can hold: total wraps below used.
        disk_->space["/overcommitted"] = Space{1000, 0, ~0ul};
    }

    // The order of these members matters because destruction runs in reverse: the disk goes before
    // the OsApi it was given as a raw pointer, and the OsApi before the log and the registry it
    // was given.
    testsupport::ScratchDirectory tree_;
    util::FlagRegistry registry_;
    testsupport::RecordingLog log_;
    boost::shared_ptr<util::OsApi> api_;
    std::unique_ptr<FixtureDisk> disk_;
};

// The keys come out in map order, so the expected lists in the tests are written sorted.
std::vector<std::string> keysOf(const osapi::DiskMountMap& mounts) {
    std::vector<std::string> keys;
    for (const auto& entry : mounts) keys.push_back(entry.first);
    return keys;
}

}  // namespace

TEST_F(OsDiskFixtureTest, readingAndFilter) {
    osapi::DiskMountMap all;
    ASSERT_TRUE(disk_->getMountData(all, false).isSuccess());
    EXPECT_EQ((std::vector<std::string>{"/", "/bound", "/data", "/overcommitted", "/run", "/srv/a", "/srv/b",
                                        "/var/lib/docker"}),
              keysOf(all))
        << "a vanished directory and a failing statvfs64 drop the entry";
    EXPECT_EQ(1u, log_.count("Failed to validate mount dir /gone: resolve: "));
    EXPECT_EQ(1u, log_.count("readMountData: Operation 'statvfs64()' failed on '/unmeasured': "));
    // Used is 1000 - 0 blocks, or 4096000 bytes. Available is (2^64 - 1) * 4096, which wraps to
    // -4096 modulo 2^64, so the sum comes to 4091904 and falls below used.
    EXPECT_EQ(1u, log_.count("Invalid disk space values 'total(4091904) < used(4096000)'. Ignoring disk space values "
                             "for /overcommitted (mounted on /dev/sdf1)"));

    const osapi::DiskMountData& root = all["/"];
    EXPECT_EQ("/dev/sda1", root.device);
    EXPECT_EQ("ext4", root.fileSystemType);
    EXPECT_EQ("rw,relatime", root.options);
    // Of 1000 blocks 400 are free, so 600 are used; with 300 available the total is 900. The 100
    // blocks that are free but not available count in neither figure.
    EXPECT_EQ(600u * 4096, root.used);
    EXPECT_EQ(900u * 4096, root.total);
    EXPECT_EQ(300u * 4096, root.available);
    EXPECT_EQ("8:1", root.deviceNumber);
    ASSERT_TRUE(root.io != nullptr);
    EXPECT_EQ(100u, root.io->readCount);
    EXPECT_EQ(50u, root.io->writeCount);
    EXPECT_EQ(2000u * 512, root.io->bytesRead) << "diskstats counts 512-byte sectors on every device";
    EXPECT_EQ(800u * 512, root.io->bytesWritten);

    EXPECT_EQ("8:10", all["/data"].deviceNumber) << "sda10 is its own device, not a part of sda1";
    EXPECT_TRUE(all["/data"].io == nullptr) << "no reads and no writes";
    EXPECT_EQ("", all["/srv/a"].deviceNumber) << "a short diskstats line is skipped";
    EXPECT_TRUE(all["/srv/a"].io == nullptr);
    ASSERT_TRUE(all["/overcommitted"].io != nullptr);
    EXPECT_EQ(9223372036854775808u, all["/overcommitted"].io->readCount) << "counters are unsigned 64-bit";
    EXPECT_EQ(18446744073709551615u, all["/overcommitted"].io->writeCount);
    // Rejected figures are set to zero while the entry and its I/O counters stay; the zero total
    // is what makes the filter drop it below.
    EXPECT_EQ(0u, all["/overcommitted"].total);
    EXPECT_EQ(0u, all["/overcommitted"].used);

    osapi::DiskMountMap filtered;
    ASSERT_TRUE(disk_->getMountData(filtered, true).isSuccess());
    // Of two mounts of one device the first in key order stays: "/" wins over /var/lib/docker, and
    // /srv/a over /srv/b.
    EXPECT_EQ((std::vector<std::string>{"/", "/data", "/srv/a"}), keysOf(filtered))
        << "bind mounts, excluded types, zero totals and duplicate devices are dropped";

    // The flag lifts only the exclusion by type, so /run comes back while /bound, /overcommitted
    // and the duplicates stay out. It takes effect on a disk object that already exists.
    registry_.setBoolFlag("debugDisableDiskBlacklistingNative", true, false, 0);
    ASSERT_TRUE(disk_->getMountData(filtered, true).isSuccess());
    EXPECT_EQ((std::vector<std::string>{"/", "/data", "/run", "/srv/a"}), keysOf(filtered));
}

TEST_F(OsDiskFixtureTest, lookupsUseTheCache) {
    std::string mountPoint;
    // The answer is the closest mount point above the path: /srv/a/x belongs to /srv/a, whereas
    // /srv itself is an ordinary directory on "/".
    ASSERT_TRUE(disk_->getMountPointForPath(mountPoint, "/srv/a/x").isSuccess());
    EXPECT_EQ("/srv/a", mountPoint);
    ASSERT_TRUE(disk_->getMountPointForPath(mountPoint, "/srv").isSuccess());
    EXPECT_EQ("/", mountPoint);
    // Two lookups came before this, yet the cache was filled once.
    EXPECT_EQ(1u, log_.count("refreshMountDataIfEmpty: Updating cache for 'disk mount data'"));

    osapi::DiskMount mount;
    ASSERT_TRUE(disk_->getMount(mount, "/var/lib/docker").isSuccess());
    EXPECT_EQ("/var/lib/docker", mount.first);
    EXPECT_EQ("/dev/sda1", mount.second.device);

    // A map keyed by device has room for one mount of sda1. Here the last one wins, whereas the
    // filter of getMountData keeps the first.
    osapi::DiskDeviceMap devices;
    ASSERT_TRUE(disk_->getMountDevices(devices).isSuccess());
    EXPECT_EQ("/var/lib/docker", devices["/dev/sda1"].mountPoint) << "the last mount point in key order";
    EXPECT_EQ("8:1", devices["/dev/sda1"].deviceNumber);
    osapi::DiskMountPointMap mountPoints;
    ASSERT_TRUE(disk_->getMountPoints(mountPoints).isSuccess());
    EXPECT_EQ("/dev/sdb1", mountPoints["/srv/b"].device);
}

namespace {

// Exposes how often the generic base implementation is asked to read, which tells a repeated
// attempt from a remembered failure.
class GenericDisk : public osapi::Disk {
public:
    explicit GenericDisk(util::OsApi* api) : osapi::Disk(api) {}
    std::atomic<int> reads{0};

protected:
    util::Result readMountData(osapi::DiskMountMap& mounts) override {
        ++reads;
        return osapi::Disk::readMountData(mounts);
    }
};

}  // namespace

// The first call meets the permanent error. The later calls, an explicit refresh included, return
// the same message without reading again, so the read count stays at 1 and the log at one line.
TEST(OsDiskGenericTest, readingFailsPermanentlyOnceWithOneWarning) {
    testsupport::RecordingLog log(util::Log::LOG_WARNING);
    auto api = util::OsApi::create(nullptr, &log);
    GenericDisk disk(api.get());
    const std::string expected = "readMountData: Function not implemented - Permanent error occurred";
    std::string mountPoint;
    EXPECT_EQ(expected, disk.getMountPointForPath(mountPoint, "/").getMessage());
    osapi::DiskMountMap mounts;
    EXPECT_EQ(expected, disk.getMountData(mounts, true).getMessage());
    EXPECT_EQ(expected, disk.refreshMountData().getMessage());
    EXPECT_EQ(1, disk.reads.load());
    EXPECT_EQ((std::vector<std::string>{"5:refreshMountData(): " + expected}), log.lines());
}

// Covers two ways for the size query to fail, a file of the wrong kind and a path that doesn't
// exist; both yield the default instead of an error.
TEST(OsDiskTest, sectorSizeFallsBackTo512) {
    auto api = util::OsApi::create();
    osapi::linux::Disk disk(api.get());
    EXPECT_EQ(512, disk.getSectorSize("/dev/null")) << "not a block device";
    EXPECT_EQ(512, disk.getSectorSize("/no/such/device"));
}
