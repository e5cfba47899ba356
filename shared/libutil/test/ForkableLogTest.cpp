/*
 * Checks a log that several processes write to together and that rotates through a small set of
 * files. Each test starts a helper program in a temporary directory, waits for its "ok", and then
 * judges only what it left on disk. The rotations are read from diag.txt, the log lines from the
 * files with the log's name prefix. Together they show that files change in a fixed cycle and that
 * no line is lost in the middle or mixed with another.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "LogLineSupport.h"
#include "testsupport/ChildProcess.h"
#include "util/ForkableLog.h"

namespace {

// Splits at newlines and drops them. Empty lines are kept, so "a\n\nb" gives three entries, while
// "a\n" gives one and no empty entry after it.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        result.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) result.push_back(text.substr(start));  // an unterminated tail
    return result;
}

class ForkableLogTest : public filetest::TemporaryDirectoryTest {
protected:
    std::string runHelper(const std::string& mode, int maximum, int linesPerProcess) {
        // The time limit turns a deadlock between the processes into a failed test: the callers
        // compare the output with "ok\n", which a helper stuck on a lock does not get to finish.
        return testsupport::runShell("timeout 120 " + testsupport::helperPath("ForkableLogHelper") + " " + mode + " '" +
                                     directory_ + "' " + std::to_string(maximum) + " " +
                                     std::to_string(linesPerProcess))
            .output;
    }
    std::vector<std::string> logFiles() {
        std::vector<std::string> names;
        DIR* listing = opendir(directory_.c_str());
        while (dirent* entry = readdir(listing)) {
            std::string name = entry->d_name;
            // The prefix test leaves out diag.txt and the directory's own entries.
            if (name.find("vemoragent_fork_") == 0) names.push_back(name);
        }
        closedir(listing);
        return names;
    }
    // The own rotations in the order they happened: each is written under the
    // rotation mutex, so the shared diagnostics file keeps their real order.
    std::vector<std::string> ownRotations(int maximum) {
        std::vector<std::string> transitions;
        for (const std::string& line : lines(testsupport::readFile(at("diag.txt")))) {
            int pid = 0;
            unsigned written = 0;
            int from = -1;
            int to = -1;
            // All four numbers must be found, so other diagnostics such as the extern rotations
            // are passed over. A line ending in "after 16390 B:1->2" yields the entry "1->2".
            if (sscanf(line.c_str(), "%d QQQ own rotation after %u B:%d->%d", &pid, &written, &from, &to) != 4)
                continue;
            // A process may only rotate once the file has reached the maximum. A smaller count
            // would mean it rotated a file that another process had just changed.
            EXPECT_GE(written, static_cast<unsigned>(maximum)) << line;
            transitions.push_back(std::to_string(from) + "->" + std::to_string(to));
        }
        return transitions;
    }
    void expectWholeLines() {
        const std::string padding(60, '.');
        for (const std::string& name : logFiles()) {
            std::string text = testsupport::readFile(at(name));
            EXPECT_TRUE(text.empty() || text.back() == '\n') << name;
            for (const std::string& line : lines(text)) {
                std::string rest = logtest::body(line);
                if (rest == "info    [] parent started" || rest == "info    [] parent finished") continue;
                char who[16] = {};
                int pid = 0;
                int number = 0;
                int consumed = 0;
                // At most 15 characters go into the 16-byte buffer, leaving room for the
                // terminator. %n is not counted in the result, hence 3, and it stores where the
                // padding starts. The substr below is reached only after a successful parse, when
                // consumed has been set.
                bool parsed = sscanf(rest.c_str(), "info    [] %15s %d line %d %n", who, &pid, &number, &consumed) == 3;
                EXPECT_TRUE(parsed && (std::string(who) == "parent" || std::string(who) == "child") &&
                            rest.substr(static_cast<size_t>(consumed)) == padding)
                    << name << ": " << line;
            }
        }
    }
};

}  // namespace

TEST_F(ForkableLogTest, parentAndChildrenRotateOncePerRotation) {
    const int maximum = 16384;
    ASSERT_EQ("ok\n", runHelper("rotate", maximum, 1500));
    std::vector<std::string> transitions = ownRotations(maximum);
    // 4 x 1500 lines of about 130 bytes fill some 47 files of 16 KiB.
    ASSERT_GE(transitions.size(), 20u);
    const char* cycle[] = {"1->2", "2->3", "3->4", "4->1"};
    EXPECT_EQ("0->1", transitions[0]);
    // The start file 0 is left once and not entered again, so the cycle begins at index 1:
    // transitions[5] is cycle[0], "1->2". A doubled rotation would show up as a skipped or
    // repeated step.
    for (size_t i = 1; i < transitions.size(); ++i) EXPECT_EQ(cycle[(i - 1) % 4], transitions[i]) << i;
    EXPECT_NE(std::string::npos, testsupport::readFile(at("diag.txt")).find("QQQ extern rotation"));
    // File 0 and the four files of the cycle, which are reused rather than added to.
    EXPECT_EQ(5u, logFiles().size());
    expectWholeLines();
}

TEST_F(ForkableLogTest, deadOwnerOfTheRotationMutexBlocksNobody) {
    const int maximum = 8192;
    ASSERT_EQ("ok\n", runHelper("deadowner", maximum, 300));
    std::vector<std::string> transitions = ownRotations(maximum);
    // Here the number of rotations matters, not their order: logging has to go on through several
    // files after the owner's death.
    EXPECT_GE(transitions.size(), 5u);
    expectWholeLines();
}
