#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "testsupport/ChildProcess.h"

namespace {

std::string helper() { return testsupport::helperPath("ProcessMutexHelper"); }

std::string uniqueName(const std::string& stem) {
    static int counter = 0;
    return "kestrova-test-" + stem + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// Runs `hold` on the name; while it holds the lock, starts the second helper
// on another thread, waits, then ends the holder (releasing, or killing it).
std::string againstHolder(const std::string& name, const std::vector<std::string>& second, bool kill,
                          std::string* lockPath = nullptr) {
    std::string secondOutput;
    std::thread other;
    const testsupport::ChildResult holder =
        testsupport::runChild({helper(), "hold", name}, {}, [&](pid_t pid) {
            other = std::thread([&] { secondOutput = testsupport::runChild(second, {}).output; });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (kill) ::kill(pid, SIGKILL);
        });
    // Returning from the callback closed the holder's input: it has ended.
    other.join();
    if (lockPath != nullptr && holder.output.rfind("locked ", 0) == 0) {
        *lockPath = holder.output.substr(7, holder.output.find('\n') - 7);
    }
    return secondOutput;
}

long waited(const std::string& output) { return output.rfind("waited ", 0) == 0 ? std::stol(output.substr(7)) : -1; }

TEST(ProcessMutexTest, SecondProcessBlocksUntilTheFirstReleasesOrDies) {
    for (bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "killed" : "released");
        const std::string name = uniqueName("block");
        const std::string output = againstHolder(name, {helper(), "lock", name}, kill);
        EXPECT_GE(waited(output), 250) << output;
        EXPECT_NE(std::string::npos, output.find("pathLocked=1")) << output;
    }
}

TEST(ProcessMutexTest, TryLockAgainstAnotherProcessLeavesTheThreadMutexFree) {
    const std::string name = uniqueName("try");
    const std::string output = againstHolder(name, {helper(), "try", name}, false);
    EXPECT_EQ("false held=0\nlater=1\n", output);
}

TEST(ProcessMutexTest, LockTwiceUnlockOnceReleasesBoth) {
    EXPECT_EQ("held=0 free=1\n", testsupport::runChild({helper(), "twice", uniqueName("twice")}, {}).output);
}

TEST(ProcessMutexTest, DestroyingHolderWhileAnotherWaitsLeavesExactlyOneHolder) {
    // Both orders of the race occur over the rounds; each must end with the
    // waiter holding the file the path names.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::string name = uniqueName("race");
        std::string path;
        const std::string output = againstHolder(name, {helper(), "lock", name}, false, &path);
        EXPECT_NE(std::string::npos, output.find("pathLocked=1")) << output;
        // The last holder removed the file.
        EXPECT_NE(0, access(path.c_str(), F_OK)) << path;
    }
}

TEST(ProcessMutexTest, TheNextLockRecreatesTheFileForEveryone) {
    const std::string name = uniqueName("create");
    EXPECT_EQ("mode=666\n", testsupport::runChild({helper(), "create", name}, {}).output);
    EXPECT_EQ("mode=666\n", testsupport::runChild({helper(), "create", name}, {}).output);
}

}  // namespace
