/*
 * Checks how artifact directory names are read back into a time and a process id, from two sides.
 * A table of literal names covers accepted and refused forms, while a round trip lets the builder
 * make a name from a set clock and parses the result. The digits stand for local time, so a
 * TimeZone object is in place before an expectation is computed or a name parsed. The clock is
 * shared with the builder and set before the builder is constructed.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "SupportAlertTestSupport.h"
#include "agent/supportalert/ArtifactDirBuilder.h"
#include "agent/supportalert/ArtifactDirectoryName.h"
#include "util/FlagRegistry.h"

namespace {

using agent::supportalert::parseDirectoryName;
using supportalerttest::localTime;
using supportalerttest::TimeZone;

struct NameCase {
    const char* name;
    bool valid;
    // Expected local time fields and pid when valid.
    int year, month, day, hour, minute, second;
    // Needs all 64 bits: the table holds 18446744073709551615, the largest value that fits, and
    // expects the next number to be refused, not wrapped to 0.
    std::uint64_t pid;
};

TEST(ArtifactDirectoryNameTest, namesParseAsLocalTimeAndProcessIdOrAreRefused) {
    const TimeZone zone("EST5EDT");
    const NameCase cases[] = {
        {"20180924162843_4711", true, 2018, 9, 24, 16, 28, 43, 4711},
        {"20180931000000_1", true, 2018, 10, 1, 0, 0, 0, 1},  // 31 September counts on
        {"20180900000000_1", true, 2018, 8, 31, 0, 0, 0, 1},  // day 00 counts back
        {"20181231235959_18446744073709551615", true, 2018, 12, 31, 23, 59, 59, 18446744073709551615u},
        {"20180924162843", false, 0, 0, 0, 0, 0, 0, 0},
        {"2018092416284_1", false, 0, 0, 0, 0, 0, 0, 0},
        {"20180924162843_1_2", false, 0, 0, 0, 0, 0, 0, 0},
        {"20180924162843_", false, 0, 0, 0, 0, 0, 0, 0},
        {"_20180924162843", false, 0, 0, 0, 0, 0, 0, 0},
        {"201809241628a3_1", false, 0, 0, 0, 0, 0, 0, 0},
        {"20180924162843_x1", false, 0, 0, 0, 0, 0, 0, 0},
        {"20180924162843_1x", false, 0, 0, 0, 0, 0, 0, 0},
        {"20180924162843_-1", false, 0, 0, 0, 0, 0, 0, 0},
        {"20180924162843_18446744073709551616", false, 0, 0, 0, 0, 0, 0, 0},
        {"20180024162843_1", false, 0, 0, 0, 0, 0, 0, 0},
        {"20181324162843_1", false, 0, 0, 0, 0, 0, 0, 0},
        {"20180932162843_1", false, 0, 0, 0, 0, 0, 0, 0},
        {"20180924242843_1", false, 0, 0, 0, 0, 0, 0, 0},
        {"20180924166043_1", false, 0, 0, 0, 0, 0, 0, 0},
        {"20180924162860_1", false, 0, 0, 0, 0, 0, 0, 0},
        {"19600101000000_1", false, 0, 0, 0, 0, 0, 0, 0},  // before the epoch
        {"", false, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const NameCase& c : cases) {
        // No row expects these starting values, so finding -7 and 7 afterwards shows that a
        // refused name leaves both outputs untouched.
        apr_time_t time = -7;
        std::uint64_t pid = 7;
        EXPECT_EQ(c.valid, parseDirectoryName(c.name, time, pid)) << c.name;
        if (c.valid) {
            EXPECT_EQ(localTime(c.year, c.month, c.day, c.hour, c.minute, c.second), time) << c.name;
            EXPECT_EQ(c.pid, pid) << c.name;
        } else {
            EXPECT_EQ(-7, time) << c.name;
            EXPECT_EQ(7u, pid) << c.name;
        }
    }
}

TEST(ArtifactDirectoryNameTest, aBuildersNameReadsBackAsItsConstructionTimeInEveryZone) {
    util::FlagRegistry flags;
    // POSIX offsets are what is added to local time to reach UTC, so IST-5:30 lies 5 hours 30
    // minutes ahead of UTC.
    for (const char* zoneName : {"UTC0", "EST5EDT", "IST-5:30"}) {
        const TimeZone zone(zoneName);
        // Summer and winter, so that daylight saving time is crossed where the zone has it.
        for (apr_time_t constructed : {localTime(2018, 9, 24, 16, 28, 43), localTime(2019, 1, 5, 3, 4, 5)}) {
            supportalerttest::clockTime() = constructed + 123456;  // the microseconds are not in the name
            agent::supportalert::ArtifactDirBuilder builder("/nonexistent", "", "nodejs", "1", flags, nullptr,
                                                            &supportalerttest::fixedClock);
            const std::string path = builder.getDirectoryPath();
            apr_time_t time = 0;
            std::uint64_t pid = 0;
            // The name is what follows the last slash of the path.
            ASSERT_TRUE(parseDirectoryName(path.substr(path.rfind('/') + 1), time, pid)) << path;
            EXPECT_EQ(constructed, time) << zoneName << " " << path;
            EXPECT_EQ(static_cast<std::uint64_t>(getpid()), pid);
        }
    }
}

}  // namespace
