#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "testsupport/BlockedThread.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

namespace {

std::string mutexHelper() { return testsupport::helperPath("ProcessMutexHelper"); }

std::string uniqueName(const std::string& stem) {
    static int counter = 0;
    return "kestrova-test-" + stem + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// Runs `hold` on the name; while it holds the lock, starts the second helper
// on another thread, waits for its first line and until it sleeps in the
// lock, then ends the holder (which
// creates the marker file and releases, or is killed after the test made
// the marker).
std::string againstHolder(const std::string& name, const std::vector<std::string>& second, bool kill,
                          std::string* lockPath = nullptr, const std::string& marker = "") {
    std::string secondOutput;
    std::thread other;
    std::vector<std::string> holderArguments = {mutexHelper(), "hold", name};
    if (!marker.empty()) holderArguments.push_back(marker);
    const testsupport::ChildResult holder = testsupport::runChild(holderArguments, {}, [&](pid_t pid) {
        std::promise<void> started;
        std::future<void> startedFuture = started.get_future();
        std::atomic<pid_t> secondPid{0};
        other = std::thread([&] {
            secondOutput = testsupport::runChild(second, {}, [&](pid_t waiter) {
                               secondPid = waiter;
                               started.set_value();
                           }).output;
        });
        startedFuture.wait_for(std::chrono::seconds(60));
        // After its first line the waiter only takes the lock.
        EXPECT_TRUE(testsupport::awaitProcessAsleep(secondPid));
        if (kill) {
            if (!marker.empty()) testsupport::writeFile(marker, "killed");
            ::kill(pid, SIGKILL);
        }
    });
    // Returning from the callback closed the holder's input: it has ended.
    other.join();
    if (lockPath != nullptr && holder.output.rfind("locked ", 0) == 0) {
        *lockPath = holder.output.substr(7, holder.output.find('\n') - 7);
    }
    return secondOutput;
}

TEST(ProcessMutexTest, SecondProcessBlocksUntilTheFirstReleasesOrDies) {
    for (bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "killed" : "released");
        testsupport::ScratchDirectory scratch("kestrova-pmutex");
        const std::string name = uniqueName("block");
        const std::string marker = scratch.at("released");
        const std::string output = againstHolder(name, {mutexHelper(), "lock", name, marker}, kill, nullptr, marker);
        // The waiter got the lock only after the holder let it go.
        EXPECT_EQ("waiting\nmarker=1 pathLocked=1\n", output);
    }
}

TEST(ProcessMutexTest, TryLockAgainstAnotherProcessLeavesTheThreadMutexFree) {
    const std::string name = uniqueName("try");
    const std::string output = againstHolder(name, {mutexHelper(), "try", name}, false);
    EXPECT_EQ("false held=0\nlater=1\n", output);
}

TEST(ProcessMutexTest, LockTwiceUnlockOnceReleasesBoth) {
    EXPECT_EQ("held=0 free=1\n", testsupport::runChild({mutexHelper(), "twice", uniqueName("twice")}, {}).output);
}

TEST(ProcessMutexTest, DestroyingHolderWhileAnotherWaitsLeavesExactlyOneHolder) {
    // Both orders of the race occur over the rounds; each must end with the
    // waiter holding the file the path names.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::string name = uniqueName("race");
        std::string path;
        const std::string output = againstHolder(name, {mutexHelper(), "lock", name}, false, &path);
        EXPECT_NE(std::string::npos, output.find("pathLocked=1")) << output;
        // The last holder removed the file.
        EXPECT_NE(0, access(path.c_str(), F_OK)) << path;
    }
}

TEST(ProcessMutexTest, TheNextLockRecreatesTheFileForEveryone) {
    const std::string name = uniqueName("create");
    EXPECT_EQ("mode=666\n", testsupport::runChild({mutexHelper(), "create", name}, {}).output);
    EXPECT_EQ("mode=666\n", testsupport::runChild({mutexHelper(), "create", name}, {}).output);
}

}  // namespace
