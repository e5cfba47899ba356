/*
 * Checks that util::ageOldestDirectories trims a directory to its newest subdirectories, judged by
 * what is left on disk, the number returned and the recorded log lines, and that
 * formatDirectoryList prints its pairs.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "util/DirectoryAging.h"

namespace {

// Subdirectories made one after another get increasing change times.
void makeDirectories(testsupport::ScratchDirectory& scratch, int count) {
    for (int i = 0; i < count; ++i) {
        scratch.write("base/d" + std::to_string(100 + i) + "/file", "x");
        // Without the pause two directories could get the same change time, leaving open which one
        // is older.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(DirectoryAgingTest, KeepsTheNewestAndRemovesTheOldest) {
    testsupport::ScratchDirectory scratch("kestrova-aging");
    testsupport::ScratchDirectory elsewhere("kestrova-aging-target");
    elsewhere.write("keep/me", "1");
    // Twelve directories with ten to keep means that d100 and d101 go. The plain file and the link
    // are not counted, and the link's target must survive.
    makeDirectories(scratch, 12);
    scratch.write("base/plain.txt", "plain");
    ASSERT_EQ(0, symlink(elsewhere.at("keep").c_str(), scratch.at("base/link").c_str()));
    testsupport::RecordingLog log;
    EXPECT_EQ(2u, util::ageOldestDirectories(scratch.at("base"), 10, &log));
    EXPECT_FALSE(exists(scratch.at("base/d100")));
    EXPECT_FALSE(exists(scratch.at("base/d101")));
    for (int i = 102; i < 112; ++i) EXPECT_TRUE(exists(scratch.at("base/d" + std::to_string(i))));
    EXPECT_TRUE(exists(scratch.at("base/plain.txt")));
    EXPECT_TRUE(exists(elsewhere.at("keep/me")));
    EXPECT_EQ(1u, log.count("7:ageOldestDirectories: got 12 directories"));
    EXPECT_EQ(2u, log.count("' finished with SUCCESS"));

    log.clear();
    EXPECT_EQ(0u, util::ageOldestDirectories(scratch.at("base"), 10, &log));
    EXPECT_EQ(1u, log.count("not enough directories, bailing out."));
    log.clear();
    // Zero switches aging off instead of removing everything, and it returns before reporting a
    // count, as the absent "got " shows.
    EXPECT_EQ(0u, util::ageOldestDirectories(scratch.at("base"), 0, &log));
    EXPECT_EQ(1u, log.count("aging disabled with maxNumDirectoriesToKeep==0"));
    EXPECT_FALSE(log.contains("got "));
    log.clear();
    EXPECT_EQ(0u, util::ageOldestDirectories(scratch.at("missing"), 3, &log));
    EXPECT_EQ(1u, log.count("7:ageOldestDirectories: can't iterate '" + scratch.at("missing") + "': "));
    // The log may be null. Ten directories are left by now, so keeping one removes nine.
    EXPECT_EQ(9u, util::ageOldestDirectories(scratch.at("base"), 1, nullptr));
    EXPECT_TRUE(exists(scratch.at("base/d111")));
    EXPECT_FALSE(exists(scratch.at("base/d110")));
}

// Each pair prints its number before its path, and an empty list still gives the brackets.
TEST(DirectoryAgingTest, FormatsDirectoryLists) {
    std::ostringstream empty;
    util::formatDirectoryList(empty, {});
    EXPECT_EQ("[]", empty.str());
    std::ostringstream two;
    util::formatDirectoryList(two, {{5, "/a"}, {7, "/b"}});
    EXPECT_EQ("[(5, /a), (7, /b)]", two.str());
}

}  // namespace
