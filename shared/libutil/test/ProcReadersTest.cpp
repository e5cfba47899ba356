/*
 * Reads /proc and /sys entries through readers that fetch a file, trim it and optionally hand the
 * text to a parser producing fields or nested tables. A root directory argument redirects them to
 * fixture trees; without it they read the live system. Outputs are filled with stale content
 * before the failure cases, because a failed read has to leave them empty and must not call the
 * parser.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "OsTestSupport.h"
#include "testsupport/ScratchDirectory.h"
#include "util/osapi/procfs/ProcReaders.h"
#include "util/osapi/sysfs/SysfsReaders.h"

namespace procfs = util::osapi::procfs;
namespace sysfs = util::osapi::sysfs;
using Fields = std::vector<std::string>;

TEST(ProcReadersTest, processFilesOfSelfAndOthers) {
    std::string text;
    // Process id 0 selects the calling process, which the comparison with getpid confirms.
    ASSERT_TRUE(procfs::readProcessFile(text, 0, "stat").isSuccess());
    Fields fields;
    procfs::splitStat(fields, text);
    // The assertion ends the test before a short result could be indexed out of range.
    ASSERT_GT(fields.size(), 23u);
    EXPECT_EQ(std::to_string(getpid()), fields[0]);

    // The fixture's command name holds blanks and parentheses of its own.
    ASSERT_TRUE(
        procfs::readProcessFile(fields, 1234, "stat", procfs::splitStat, ostest::dataDir() + "/proc-stat").isSuccess());
    ASSERT_GT(fields.size(), 14u);
    EXPECT_EQ("1234", fields[0]);
    // Only the outer parentheses are removed. Splitting at blanks or at the first closing
    // parenthesis would break the name apart and shift the fields after it.
    EXPECT_EQ("my (odd) ) prog", fields[1]);
    EXPECT_EQ("S", fields[2]);
    // Indexes count from 0, so 13 and 14 are the user and system time, fields 14 and 15 of the
    // stat format, in clock ticks.
    EXPECT_EQ("250", fields[13]);
    EXPECT_EQ("125", fields[14]);

    // A name without parentheses is accepted too, and the fields of the previous call are
    // replaced, not extended.
    procfs::splitStat(fields, "1 init S 0");
    EXPECT_EQ((Fields{"1", "init", "S", "0"}), fields);
    // A cleared command name still counts as a field.
    procfs::splitStat(fields, "7 () R 1 7");
    EXPECT_EQ((Fields{"7", "", "R", "1", "7"}), fields);
}

TEST(ProcReadersTest, commandLineNulsBecomeBlanks) {
    std::string text;
    ASSERT_TRUE(procfs::readProcessFile(text, 0, "cmdline").isSuccess());
    // The kernel separates the arguments with NUL bytes, which would cut the text short wherever
    // it is used as a C string.
    EXPECT_EQ(std::string::npos, text.find('\0'));
    // The program's own name has to appear in its command line, so renaming the test executable
    // breaks this check.
    EXPECT_NE(std::string::npos, text.find("kestrova_util_tests"));
}

TEST(ProcReadersTest, failuresLeaveOutputsEmptyAndSkipTheParser) {
    testsupport::ScratchDirectory tree("kestrova-ostest");
    // A file with nothing but white space can be opened and still counts as a failure, with a
    // different message than a missing file.
    tree.write("proc/blank", "   \n");
    std::string text = "stale";
    EXPECT_EQ("No valid data found in '" + tree.path() + "/proc/blank'",
              procfs::readProcFile(text, "blank", tree.path()).getMessage());
    EXPECT_TRUE(text.empty());

    Fields fields{"stale"};
    bool called = false;
    auto parser = [&called](Fields&, const std::string&) { called = true; };
    EXPECT_FALSE(procfs::readProcessFile(fields, 77, "stat", parser, tree.path()).isSuccess());
    EXPECT_FALSE(called);
    EXPECT_TRUE(fields.empty());

    procfs::Table2D table{{"x", {"x"}}};
    EXPECT_EQ("Failed to open file '" + tree.path() + "/proc/missing'",
              procfs::readProcTable(table, "missing", 0, util::osapi::splitLines, util::osapi::splitColon, tree.path())
                  .getMessage());
    EXPECT_TRUE(table.empty());
}

TEST(ProcReadersTest, liveTablesAgreeWithTheSystem) {
    procfs::Table2D meminfo;
    ASSERT_TRUE(
        procfs::readProcTable(meminfo, "meminfo", 0, util::osapi::splitLines, util::osapi::splitColon).isSuccess());
    EXPECT_EQ(1u, meminfo.count("MemTotal"));
    procfs::Table3D cpus;
    ASSERT_TRUE(procfs::readProcTableGroups(cpus, "cpuinfo", 0, util::osapi::splitBlocks, util::osapi::splitLines,
                                            util::osapi::splitColon)
                    .isSuccess());
    // cpuinfo has one block per processor, so the number of outer groups is compared with the
    // system's processor count.
    EXPECT_EQ(static_cast<size_t>(sysconf(_SC_NPROCESSORS_CONF)), cpus.size());
}

TEST(ProcReadersTest, sysfsTextAndListForms) {
    testsupport::ScratchDirectory tree("kestrova-ostest");
    tree.write("sys/devices/system/clocksource/clocksource0/current_clocksource", "kvm-clock\n");
    tree.write("sys/devices/system/clocksource/clocksource0/available_clocksource", "tsc hpet acpi_pm \n");
    std::string text;
    ASSERT_TRUE(sysfs::readSysfsFile(text, "devices/system/clocksource/clocksource0/current_clocksource", tree.path())
                    .isSuccess());
    EXPECT_EQ("kvm-clock", text);

    Fields sources;
    ASSERT_TRUE(sysfs::readSysfsFile(sources, "devices/system/clocksource/clocksource0/available_clocksource",
                                     util::osapi::splitWords, tree.path())
                    .isSuccess());
    // The blank before the newline in the fixture must not produce an empty fourth field.
    EXPECT_EQ((Fields{"tsc", "hpet", "acpi_pm"}), sources);

    text = "stale";
    EXPECT_EQ("Failed to open file '" + tree.path() + "/sys/none'",
              sysfs::readSysfsFile(text, "none", tree.path()).getMessage());
    EXPECT_TRUE(text.empty());
    bool called = false;
    EXPECT_FALSE(sysfs::readSysfsFile(
                     sources, "none", [&called](Fields&, const std::string&) { called = true; }, tree.path())
                     .isSuccess());
    EXPECT_FALSE(called);
    EXPECT_TRUE(sources.empty());
}

TEST(ProcReadersTest, firstLineAndTrims) {
    testsupport::ScratchDirectory tree("kestrova-ostest");
    const std::string path = tree.write("release", "  Debian 12\t \nsecond\n");
    char buffer[64];
    // The filler shows whether a failed open touches the buffer: the first byte has to be 'z'
    // still.
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_FALSE(util::readFirstLine((tree.path() + "/missing").c_str(), buffer, sizeof buffer));
    EXPECT_EQ('z', buffer[0]);
    ASSERT_TRUE(util::readFirstLine(path.c_str(), buffer, sizeof buffer));
    EXPECT_STREQ("Debian 12", util::trims(buffer));
    // An empty file has no first line and is reported like a missing one.
    EXPECT_FALSE(util::readFirstLine(tree.write("empty", "").c_str(), buffer, sizeof buffer));

    char crlf[] = "\t value\r\n";
    // Blanks, tabs and the newline are trimmed, but a carriage return is kept and also shields
    // anything in front of it.
    EXPECT_STREQ("value\r", util::trims(crlf));
    EXPECT_EQ(nullptr, util::trims(nullptr));
}
