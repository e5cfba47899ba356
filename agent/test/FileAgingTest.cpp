// Aging of old directories: the age limit to the microsecond, which names
// qualify, the count and age rules of the memory-dump directory with the
// history forgetting exactly what went, and a bind mount inside a dump.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "agent/LogRemoveFromFS.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/supportalert/SupportAlertManager.h"
#include "agent/supportalert/fileAging/CrashReportAging.h"
#include "agent/supportalert/fileAging/OldDirectories.h"
#include "agent/supportalert/fileAging/RemoveFromFS.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "util/FlagRegistry.h"

namespace {

using agent::supportalert::SupportAlertManager;
using agent::supportalert::fileAging::CrashReportAging;
using agent::supportalert::fileAging::OldDirectories;
using agent::supportalert::fileAging::RemoveFromFS;

// Times are microseconds since the epoch. A fixed present makes ages exact and keeps the results
// independent of the clock.
constexpr std::int64_t NOW = 1700000000000000LL;
constexpr std::int64_t FIVE_HOURS = 18000000000LL;
constexpr std::int64_t DAY = 86400000000LL;

// Sets the modification time to the microsecond, as utimes does.
void setModificationTime(const std::string& path, std::int64_t micros) {
    // Split into seconds and remainder: NOW - 1 becomes 1699999999 s and 999999 µs. The first pair
    // is the access time, the second the modification time. lutimes would set a symbolic link
    // itself, not its target.
    const timeval times[2] = {{micros / 1000000, micros % 1000000}, {micros / 1000000, micros % 1000000}};
    ASSERT_EQ(0, lutimes(path.c_str(), times)) << path;
}

// lstat does not follow links, so a dangling link still counts as present.
bool exists(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

TEST(OldDirectoriesTest, onlyPrefixedDirectoriesAtLeastTheMaximumAgeGo) {
    testsupport::ScratchDirectory temp("kestrova-aging-old");
    struct Entry {
        const char* name;
        bool directory;
        std::int64_t age;
        bool removed;
    };
    // The limit is inclusive: a directory of exactly five hours goes, one a microsecond younger
    // stays. The remaining entries are old enough, so only their name or type can spare them.
    const Entry entries[] = {
        {"full_memory_dump_exact", true, FIVE_HOURS, true},
        {"full_memory_dump_younger", true, FIVE_HOURS - 1, false},
        {"full_memory_dump_", true, FIVE_HOURS + DAY, true},
        {"full_memory_dump_file", false, FIVE_HOURS + DAY, false},
        {"full_memory_dum", true, FIVE_HOURS + DAY, false},
        {"Full_memory_dump_x", true, FIVE_HOURS + DAY, false},
        {"other", true, FIVE_HOURS + DAY, false},
    };
    for (const Entry& entry : entries) {
        const std::string path = entry.directory ? temp.makeDirectory(entry.name, 0700) : temp.write(entry.name, "x");
        // The file is written before the time is set, because creating an entry renews the
        // directory's modification time.
        if (entry.directory) temp.write(std::string(entry.name) + "/heap", "data");
        setModificationTime(path, NOW - entry.age);
    }
    testsupport::RecordingLog log;
    agent::LogRemoveFromFS remover(&log);
    OldDirectories(&log, FIVE_HOURS, "full_memory_dump_", NOW).checkDir(temp.path(), remover);
    for (const Entry& entry : entries) {
        EXPECT_EQ(!entry.removed, exists(temp.at(entry.name))) << entry.name;
    }
    EXPECT_EQ(3u, log.count(" aging? ")) << log.joined();  // the prefixed directories only
    // Of the three directories whose age was examined, the younger one stays, which leaves two
    // removals.
    EXPECT_EQ(2u, log.count("fileaging::oldDirectories: removing directory '")) << log.joined();
    EXPECT_TRUE(log.contains("checkDir of '" + temp.path() + "' finished")) << log.joined();

    // A directory that is not there is an empty pass.
    log.clear();
    OldDirectories(&log, FIVE_HOURS, "full_memory_dump_", NOW).checkDir(temp.at("missing"), remover);
    EXPECT_EQ(0u, log.count(" aging? "));
}

// The bare prefix is enough, with nothing required after it, but it must stand at the very start
// of the name, and a plain file does not match even with a fitting name.
TEST(OldDirectoriesTest, theNameFilter) {
    struct Case {
        const char* name;
        bool directory;
        bool matches;
    };
    const Case cases[] = {
        {"full_memory_dump_", true, true},
        {"full_memory_dump_123", true, true},
        {"full_memory_dump_", false, false},
        {"full_memory_dump", true, false},
        {"", true, false},
        {"full-memory_dump_1", true, false},
        {"xfull_memory_dump_", true, false},
        {"full_memory_dump_x", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.matches, OldDirectories::matchesPrefix(c.name, c.directory, "full_memory_dump_")) << c.name;
    }
}

class CrashReportAgingTest : public ::testing::Test {
protected:
    // manager_ is given the log, a flag and the directory path, so it has to be declared after
    // those members: they are constructed before it and destroyed after it.
    CrashReportAgingTest()
        : dumps_("kestrova-aging-dumps"),
          manager_(&log_, flags_.getBoolFlag("debugSingleProcessMemoryDumpHandler", false), dumps_.path(),
                   dumps_.path()) {}

    // Creates a dump directory with one file and enters it in the manager's history under its bare
    // name, not its path. The time is set after the file is written, since writing would renew it.
    std::string makeDump(const std::string& name, std::int64_t modified) {
        const std::string path = dumps_.makeDirectory(name, 0700);
        dumps_.write(name + "/dump.heapsnapshot", "heap");
        setModificationTime(path, modified);
        manager_.addArtifact(name);
        return path;
    }

    testsupport::ScratchDirectory dumps_;
    testsupport::RecordingLog log_;
    util::FlagRegistry flags_;
    SupportAlertManager manager_;
};

TEST_F(CrashReportAgingTest, ofTwelveDumpsTheTwoOldestAndAnyOlderThanTheLimitGoAndAreForgotten) {
    // Dumps modified before this moment, seven days back, are past the age limit.
    const std::int64_t minimum = NOW - 7 * DAY;
    // Dump i is i milliseconds old, so 10 and 11 are the oldest of the twelve. The digit in the
    // name repeats after ten, which gives 20240102030400_100 and 20240102030400_110; the second
    // number keeps the names unique, and name order differs from age order, so the modification
    // time must decide.
    for (int i = 0; i < 12; ++i)
        makeDump("2024010203040" + std::to_string(i % 10) + "_" + std::to_string(100 + i), NOW - i * 1000);
    // One microsecond beyond the age limit.
    makeDump("20240101000000_1", minimum - 1);
    // Not dump directories: never touched.
    for (const char* name : {"1__2", "1_2_3", "abc_1", "_1", "1_"}) {
        // Aged well past the limit like the file below, so that only the shape of the name, or
        // being a file, keeps them.
        dumps_.makeDirectory(name, 0700);
        setModificationTime(dumps_.at(name), minimum - DAY);
    }
    dumps_.write("3_4", "a file");
    setModificationTime(dumps_.at("3_4"), minimum - DAY);

    RemoveFromFS remover;
    CrashReportAging(CrashReportAging::NO_BYTE_LIMIT, 10, minimum, &manager_).checkDir(dumps_.path(), remover);
    for (int i = 0; i < 12; ++i) {
        const std::string name = "2024010203040" + std::to_string(i % 10) + "_" + std::to_string(100 + i);
        // The directory and its history entry have to agree: the ten newest remain in both, the
        // other two are gone from both.
        EXPECT_EQ(i < 10, exists(dumps_.at(name))) << name;
        EXPECT_EQ(i < 10, manager_.containsArtifact(name)) << name;
    }
    EXPECT_FALSE(exists(dumps_.at("20240101000000_1")));
    EXPECT_FALSE(manager_.containsArtifact("20240101000000_1"));
    for (const char* name : {"1__2", "1_2_3", "abc_1", "_1", "1_", "3_4"}) EXPECT_TRUE(exists(dumps_.at(name))) << name;

    // Without a history nothing is removed.
    CrashReportAging(CrashReportAging::NO_BYTE_LIMIT, 0, NOW, nullptr).checkDir(dumps_.path(), remover);
    // Keeping zero dumps would otherwise clear out even this newest one, so it is the null history
    // that stops the removal.
    EXPECT_TRUE(exists(dumps_.at("20240102030400_100")));
}

// 18446744073709551615 is the largest 64-bit value and is accepted; one more is refused. Signs and
// a leading space are refused as well, although strtoull would take them.
TEST(CrashReportAgingNameTest, bothPartsMustBePlainDecimalNumbersThatFit64Bits) {
    const struct {
        const char* name;
        bool matches;
    } cases[] = {
        {"0_0", true},
        {"18446744073709551615_1", true},
        {"18446744073709551616_1", false},
        {"1_99999999999999999999", false},
        {"+1_2", false},
        {"1_-2", false},
        {" 1_2", false},
        {"1_2 ", false},
        {"0x1_2", false},
        {"12", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.matches, CrashReportAging::isDumpDirectoryName(c.name)) << c.name;
}

TEST_F(CrashReportAgingTest, aTreeHoldingABindMountKeepsItsNameAndTheMountedFilesTheRestGoes) {
    // Being root is not enough, since a container may still forbid new namespaces, so unshare is
    // tried out first.
    if (geteuid() != 0 || testsupport::runShell("unshare -m true").exitCode != 0) {
        GTEST_SKIP() << "no mount namespace for this user";
    }
    testsupport::ScratchDirectory outside("kestrova-aging-outside");
    outside.write("precious", "must stay");
    const std::string mounted = makeDump("1_1", NOW - 8 * DAY);
    dumps_.makeDirectory("1_1/sub", 0700);
    // Creating sub renewed the modification time of 1_1, so it is put back to eight days, or the
    // dump would count as new.
    setModificationTime(mounted, NOW - 8 * DAY);
    makeDump("2_2", NOW - 8 * DAY);
    // The bind mount exists only in the namespace of this shell and ends with it; making the
    // mounts private first keeps it from spreading to the host. The aging has to see the mount, so
    // it runs in a helper inside the same shell.
    const testsupport::ChildResult run = testsupport::runShell(
        "unshare -m sh -c \"mount --make-rprivate / && mount --bind '" + outside.path() + "' '" + mounted +
        "/sub' && '" + testsupport::helperPath("DumpAgingHelper") + "' '" + dumps_.path() + "'\"");
    ASSERT_EQ(0, run.exitCode) << run.output;
    // 2_2 is no longer listed, while 1_1 stays in the history because its directory could not be
    // removed completely.
    EXPECT_EQ("1_1\n", run.output);  // the history the helper kept
    EXPECT_EQ("must stay", testsupport::readFile(outside.at("precious")));
    // The mount point survives along with the files behind it, yet the dump's own file beside it
    // is gone. 2_2, equally old but without a mount, is the comparison and disappears whole.
    EXPECT_TRUE(exists(mounted + "/sub"));
    EXPECT_FALSE(exists(mounted + "/dump.heapsnapshot"));
    EXPECT_FALSE(exists(dumps_.at("2_2")));
}

}  // namespace
