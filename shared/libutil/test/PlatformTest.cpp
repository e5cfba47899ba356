/*
 * Compares the platform facts with independent sources: command line tools, /proc/cpuinfo and
 * small fixture trees whose root is passed to the function. Facts that depend on the time zone or
 * the user are read in a helper process, which prints key=value lines that valueOf picks apart.
 * The live comparisons take their expected values from the running machine, while the fixture
 * cases give the same answer on any host.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>

#include "OsTestSupport.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "util/BaseException.h"
#include "util/platform.h"

namespace platform = util::platform;

namespace {

std::string platformShell(const std::string& command) { return testsupport::runShell(command).output; }

// Without a newline, find returns npos and substr yields the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The environment goes in front of the command as a shell assignment, such as "TZ=UTC", so it
// applies to the helper alone and leaves the test process unchanged. It may be empty.
std::string platformHelper(const std::string& environment, const std::string& arguments) {
    return platformShell(environment + " " + testsupport::helperPath("PlatformFactsHelper") + " " + arguments);
}

std::string valueOf(const std::string& output, const std::string& key) {
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // Comparing the key together with its "=" rejects longer keys: looking for "user" does not
        // match a line "username=x".
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    }
    // An absent key gives a marker instead of an empty string, so it cannot pass as an empty
    // value, and the failed comparison shows which key was missing.
    return "<missing " + key + ">";
}

}  // namespace

TEST(PlatformTest, factsAgreeWithTheTools) {
    char buffer[256];
    platform::getMachine(buffer, sizeof buffer);
    EXPECT_EQ(firstLine(platformShell("uname -m")), buffer);
    platform::getSystemName(buffer, sizeof buffer);
    EXPECT_EQ(firstLine(platformShell("uname -s")), buffer);
    platform::getKernelRelease(buffer, sizeof buffer);
    EXPECT_EQ(firstLine(platformShell("uname -r")), buffer);
    platform::getPhysicalMemoryText(buffer, sizeof buffer);
    // The text is a byte count, pages times page size: 2097152 pages of 4096 bytes would give
    // 8589934592.
    EXPECT_EQ(firstLine(platformShell("echo $(( $(getconf _PHYS_PAGES) * $(getconf PAGESIZE) ))")), buffer);
    // A size of 3 leaves room for 2 characters and the terminator.
    platform::getKernelRelease(buffer, 3);
    EXPECT_EQ(firstLine(platformShell("uname -r")).substr(0, 2), buffer) << "cut to the size and terminated";

    EXPECT_EQ(firstLine(platformShell("id -un")), platform::getUserName());
    EXPECT_EQ(firstLine(platformShell("hostname")), platform::getHostName());
    // This and the platform name are fixed values, so the test passes only on 64-bit x86 Linux.
    EXPECT_EQ(64, platform::getOsBits());
    EXPECT_EQ("linux-x86-64", platform::getPlatformName());
    EXPECT_EQ(2, platform::getOsType());
    EXPECT_EQ(1, platform::getArchitecture());
}

TEST(PlatformTest, systemStartupTimeIsTheRunLevelRecord) {
    // The startup text is in UTC, so who has to print in that zone as well. It prints nothing when
    // there is no run-level record, and "unknown" is expected then.
    const std::string who = firstLine(platformShell("TZ=UTC who -r"));
    const std::string startup = platform::getSystemStartupTime();
    if (who.empty()) {
        EXPECT_EQ("unknown", startup);
        return;
    }
    // who prints the local time to the minute: "run-level 5  2024-05-01 10:00".
    const size_t date = who.find_first_of("0123456789", who.find("run-level") + 11);
    // The search starts 11 characters after the beginning of "run-level", the length of "run-level
    // 5", so the level's own digit is not taken for the start of the date.
    ASSERT_NE(std::string::npos, date) << who;
    // "2024-05-01 10:00" has 16 characters; whatever startup holds after the minutes is left out.
    EXPECT_EQ(who.substr(date, 16), startup.substr(0, 16)) << who;
    EXPECT_EQ(" UTC", startup.substr(startup.size() - 4));
}

TEST(PlatformTest, userNameOfOtherUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
    EXPECT_EQ(firstLine(platformShell("id -un nobody")), valueOf(platformHelper("", "65534"), "user"));
    EXPECT_EQ("54321", valueOf(platformHelper("", "54321"), "user")) << "a user without an entry is its number";
}

TEST(PlatformTest, timeZoneOffsetAtTheEpoch) {
    const struct {
        const char* zone;
        const char* expected;
    } cases[] = {{"IST-5:30", "UTC+0530"}, {"NST+3:30", "UTC-0330"}, {"UTC", "UTC+0000"}, {"XYZ+10", "UTC-1000"}};
    // POSIX zone strings count westward, so the sign turns around: "IST-5:30" lies east of
    // Greenwich and reads UTC+0530, and "XYZ+10" reads UTC-1000.
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, valueOf(platformHelper(std::string("TZ=") + c.zone, ""), "timezone")) << c.zone;
    }
}

TEST(PlatformTest, cpuidVendorMatchesCpuinfo) {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
    ASSERT_TRUE(platform::cpuid(0, eax, ebx, ecx, edx));
    char vendor[13] = {};
    // Leaf 0 spreads the 12 vendor characters over ebx, edx and ecx, in that order and not in the
    // order of the parameters. The 13th byte of the buffer stays zero and terminates the text.
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    EXPECT_EQ(firstLine(platformShell("awk -F': ' '/^vendor_id/ {print $2; exit}' /proc/cpuinfo")), vendor);
    // eax still holds the highest basic leaf, returned by the call for leaf 0, so one more is out
    // of range.
    EXPECT_FALSE(platform::cpuid(eax + 1, eax, ebx, ecx, edx)) << "beyond the basic range";
    EXPECT_FALSE(platform::cpuid(0x40000000u, eax, ebx, ecx, edx)) << "hypervisor leaves are refused";
    uint32_t highest = 0;
    // Leaf 0x80000000 reports the highest extended leaf in the same way, which gives the limit for
    // the next check.
    ASSERT_TRUE(platform::cpuid(0x80000000u, highest, ebx, ecx, edx));
    EXPECT_FALSE(platform::cpuid(highest + 1, eax, ebx, ecx, edx));
}

TEST(PlatformTest, distribution) {
    // Sourcing the file lets the shell remove the quotes, which gives an expected value that does
    // not depend on the parser under test.
    const std::string name = firstLine(platformShell(". /etc/os-release && echo \"$NAME $VERSION\""));
    EXPECT_EQ(name, platform::getOsDistribution());
    if (name.find("Debian GNU/Linux 12") == 0) {
        EXPECT_EQ("Debian GNU/Linux 12 (bookworm)", platform::getOsDistribution());
    }

    // A missing VERSION adds no trailing blank, a missing NAME gives an empty text, and a repeated
    // NAME is appended, so A and B become "AB". The other release files supply their first line,
    // trimmed, and debian_version gets "Debian " in front.
    const struct {
        const char* file;
        const char* content;
        const char* expected;
    } cases[] = {
        {"etc/os-release", "ID=ubuntu\nNAME=\"Ubuntu\"\nVERSION=\"18.04.1 LTS (Bionic Beaver)\"\n",
         "Ubuntu 18.04.1 LTS (Bionic Beaver)"},
        {"etc/os-release", "NAME=\"Alpine Linux\"\nID=alpine\n", "Alpine Linux"},
        {"etc/os-release", "ID=nothing\n", ""},
        {"etc/os-release", "NAME=A\nNAME=B\n", "AB"},
        {"etc/os-release", "NAME=\"\"Odd\"\"  \"Name\"\nVERSION=1\n", "Odd\"Name 1"},
        {"etc/debian_version", "12.5\n", "Debian 12.5"},
        {"etc/redhat-release", "  Red Hat Enterprise Linux release 8.9 (Ootpa)\nsecond\n",
         "Red Hat Enterprise Linux release 8.9 (Ootpa)"},
        {"etc/gentoo-release", "Gentoo Base System release 2.14\n", "Gentoo Base System release 2.14"},
    };
    for (const auto& c : cases) {
        // A new tree for each row keeps a release file of an earlier row from answering for this
        // one.
        testsupport::ScratchDirectory tree;
        tree.write(c.file, c.content);
        EXPECT_EQ(c.expected, platform::getOsDistribution(tree.path())) << c.content;
    }

    testsupport::ScratchDirectory empty;
    // The etc directory exists here but holds no release file, which has to end in an exception
    // and not in an empty name.
    empty.write("etc/other", "x\n");
    try {
        platform::getOsDistribution(empty.path());
        ADD_FAILURE() << "no release file must throw";
    } catch (const util::BaseException& e) {
        EXPECT_EQ("unable to get os distribution info", e.getMessage());
    }
}

TEST(PlatformTest, dmiStrings) {
    testsupport::ScratchDirectory tree;
    tree.write("sys/class/dmi/id/sys_vendor", "Xen\n");
    tree.write("sys/class/dmi/id/product_name", " \tHVM domU\t \n");
    tree.write("sys/class/dmi/id/bios_version", "4.2.amazon\r");
    // An empty file and a missing one, here bios_vendor, both give an empty string.
    tree.write("sys/class/dmi/id/product_version", "");
    EXPECT_EQ("Xen", platform::getSystemVendor(tree.path()));
    EXPECT_EQ("HVM domU", platform::getProductName(tree.path()));
    EXPECT_EQ("4.2.amazon\r", platform::getBiosVersion(tree.path())) << "a carriage return is kept";
    EXPECT_EQ("", platform::getProductVersion(tree.path()));
    EXPECT_EQ("", platform::getBiosVendor(tree.path()));
}

TEST(PlatformTest, bitsAndFormat) {
    const struct {
        const char* machine;
        int bits;
    } cases[] = {{"x86_64", 64}, {"ppc64", 64}, {"ppc64le", 64}, {"aarch64", 32}, {"i686", 32}, {"", 32}};
    for (const auto& c : cases) EXPECT_EQ(c.bits, platform::getOsBitsOfMachine(c.machine)) << c.machine;
    // The result has 3003 characters, so a formatter that cut its output at a small fixed buffer
    // would fail here.
    const std::string longText(3000, 'x');
    EXPECT_EQ("<" + longText + ">7", platform::format("<%s>%d", longText.c_str(), 7));
}
