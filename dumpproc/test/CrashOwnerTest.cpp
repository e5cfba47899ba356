// Who owns a crash: the crashing uid outside a user namespace, the owner of
// the outermost user namespace inside one, on real processes; and the
// subordinate ranges that may hold a child's id, over generated files.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dumpproc/privilege/CrashOwner.h"
#include "dumpproc/privilege/SubordinateIds.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

namespace {

using namespace dumpproc;

std::vector<pid_t> pidsAfter(const std::string& line) {
    std::vector<pid_t> pids;
    std::istringstream words(line.substr(line.find(' ') + 1));
    for (pid_t pid; words >> pid;) pids.push_back(pid);
    return pids;
}

TEST(CrashOwnerTest, theOwnerOfTheOutermostUserNamespaceOwnsTheCrash) {
    if (::geteuid() != 0) GTEST_SKIP() << "mapping another user's namespace needs root";
    const std::string helper = testsupport::helperPath("NamespaceProcesses");
    const std::string idle = testsupport::helperPath("IdleChild");
    // In this program's own namespace: the uid the crash gives.
    EXPECT_EQ(4242u, dumpproc_findCrashOwner(::getpid(), 4242));
    // A process that is gone: the same.
    EXPECT_EQ(4243u, dumpproc_findCrashOwner(0x3ffffff0, 4243));
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::vector<uid_t> owners;
    };
    const Case cases[] = {
        {"one person's subordinate uids", {"65534", "0", "200000", "3", idle}, {65534, 65534, 65534}},
        {"nested below a subordinate uid", {"65534", "0", "200000", "2", "nested", idle}, {65534, 65534}},
        {"three persons", {"5000", "7", "300000", "3", idle}, {5000, 5007, 5014}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::string> arguments = {helper};
        arguments.insert(arguments.end(), test.words.begin(), test.words.end());
        std::string skipped;
        testsupport::runProgram(helper, arguments, {}, "/", [&](pid_t, const std::string& line) {
            if (line.compare(0, 5, "skip ") == 0) {
                skipped = line;
                return;
            }
            const std::vector<pid_t> pids = pidsAfter(line);
            ASSERT_EQ(test.owners.size(), pids.size()) << line;
            for (size_t index = 0; index < pids.size(); ++index) {
                // The kernel gives the subordinate uid; the owner counts.
                EXPECT_EQ(test.owners[index], dumpproc_findCrashOwner(pids[index], 200000 + index));
            }
        });
        if (!skipped.empty()) GTEST_SKIP() << skipped;
    }
}

struct Range {
    uint64_t first;
    uint64_t count;
};

// Over generated files of ranges, damaged lines and blanks: an id is held
// exactly when a well-formed line's range holds it.
TEST(SubordinateIdsTest, anIdIsHeldExactlyWhenAWellFormedRangeHoldsIt) {
    std::mt19937_64 random(130);
    auto below = [&](uint64_t bound) { return random() % bound; };
    const char* const damaged[] = {"",
                                   "#comment:1:2:3",
                                   "user:12",
                                   "user:abc:5",
                                   "user:5:",
                                   "a:b:c:d",
                                   "user:-5:10",
                                   "user:5:10x",
                                   "user:99999999999999999999:1",
                                   "::",
                                   "\r"};
    for (int round = 0; round < 3000; ++round) {
        std::vector<Range> ranges;
        std::string text;
        const int lines = static_cast<int>(below(8));
        for (int line = 0; line < lines; ++line) {
            if (below(3) == 0) {
                text += damaged[below(sizeof damaged / sizeof *damaged)];
            } else {
                const Range range = {below(3) == 0 ? (1ull << 32) - below(100000) : below(1ull << 32),
                                     below(4) == 0 ? below(3) : below(200000)};
                ranges.push_back(range);
                const std::string blank = below(4) == 0 ? " " : "";
                text += (below(2) == 0 ? "user" + std::to_string(line) : std::to_string(below(100000))) + ":" + blank +
                        std::to_string(range.first) + blank + ":" + std::to_string(range.count) + blank;
                if (below(5) == 0) text += "\r";
            }
            if (line + 1 < lines || below(2) == 0) text += "\n";
        }
        std::vector<uint64_t> ids = {below(1ull << 32), 0, 0xffffffffull};
        for (const Range& range : ranges) {
            ids.insert(ids.end(),
                       {range.first - 1, range.first, range.first + range.count - 1, range.first + range.count});
        }
        for (const uint64_t id : ids) {
            bool held = false;
            for (const Range& range : ranges) held = held || (id >= range.first && id - range.first < range.count);
            ASSERT_EQ(held, dumpproc_subordinateRangeHolds(text, id)) << id << " in\n" << text;
        }
    }
}

TEST(SubordinateIdsTest, aMissingFileHoldsNothingAndAnUnreadableOneMayHoldAnything) {
    testsupport::ScratchDirectory scratch("kestrova-subid");
    const std::string file = scratch.write("subuid", "alice:100000:65536\n");
    EXPECT_TRUE(dumpproc_subordinateFileHolds(file, 165535));
    EXPECT_FALSE(dumpproc_subordinateFileHolds(file, 165536));
    EXPECT_FALSE(dumpproc_subordinateFileHolds(scratch.at("missing"), 165535));
    EXPECT_TRUE(dumpproc_subordinateFileHolds(scratch.path(), 1));
    EXPECT_TRUE(dumpproc_subordinateFileHolds("/dev/null", 1));
}

}  // namespace
