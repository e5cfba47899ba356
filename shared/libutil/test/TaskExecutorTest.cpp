/*
 * Drives a task executor that runs queued tasks one after another on a worker thread, and checks
 * order, failure handling, shutdown and thread use. Tasks report through a mutex-guarded journal
 * or atomic counters, which the assertions read once shutdown or the destructor has let the queue
 * finish. Where timing matters, a first task spins on an atomic flag until the test has queued the
 * rest. The fork case runs in a helper process.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/ForkHelpers.h"
#include "testsupport/RecordingLog.h"
#include "util/Sleep.h"
#include "util/TaskExecutor.h"

using testsupport::RecordingLog;

namespace {

// Records the order in which tasks ran and the threads they ran on.
struct TaskJournal {
    // Both vectors grow under one lock, so entries[i] and threads[i] describe the same task.
    void note(const std::string& entry) {
        std::lock_guard<std::mutex> guard(mutex);
        entries.push_back(entry);
        threads.push_back(std::this_thread::get_id());
    }
    size_t size() {
        std::lock_guard<std::mutex> guard(mutex);
        return entries.size();
    }
    std::mutex mutex;
    std::vector<std::string> entries;
    std::vector<std::thread::id> threads;
};

size_t countThreads() {
    size_t count = 0;
    if (DIR* directory = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(directory)) {
            // Each thread of the process has a numbered directory here; the dot test leaves out
            // "." and "..".
            if (entry->d_name[0] != '.') ++count;
        }
        closedir(directory);
    }
    return count;
}

}  // namespace

TEST(TaskExecutorTest, runsTasksInOrderOnOneThread) {
    TaskJournal journal;
    util::TaskExecutor executor(nullptr);
    for (const char* name : {"first", "second", "third"}) {
        executor.addTask([&journal, name] { journal.note(name); });
    }
    // The journal's vectors are read below without the mutex, so the queue must have finished
    // first.
    executor.shutdown(false);
    EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), journal.entries);
    ASSERT_EQ(3u, journal.threads.size());
    EXPECT_EQ(journal.threads[0], journal.threads[1]);
    EXPECT_EQ(journal.threads[0], journal.threads[2]);
    EXPECT_NE(std::this_thread::get_id(), journal.threads[0]);
}

TEST(TaskExecutorTest, aTaskMayAddTasks) {
    TaskJournal journal;
    util::TaskExecutor executor(nullptr);
    std::atomic<bool> release(false);
    // "a" waits for release so that "b" is already queued when "a" adds "c"; otherwise "c" could
    // run before "b".
    executor.addTask([&] {
        while (!release) util::sleepMicroseconds(1000);
        journal.note("a");
        executor.addTask([&] { journal.note("c"); });
    });
    executor.addTask([&] { journal.note("b"); });
    release = true;
    // a shutdown now would refuse the task that "a" adds
    for (int i = 0; i < 10000 && journal.size() < 3; ++i) util::sleepMicroseconds(1000);
    executor.shutdown(false);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), journal.entries);
}

TEST(TaskExecutorTest, failingTasksAreLoggedAndTheWorkerGoesOn) {
    RecordingLog log(util::Log::LOG_INFO);
    TaskJournal journal;
    {
        // The inner scope makes the destructor run what is still queued before the journal and log
        // are examined.
        util::TaskExecutor executor(&log);
        executor.addTask([] { throw std::runtime_error("boom"); });
        // An empty function throws when called, which must be logged like a task's own exception.
        executor.addTask(util::TaskExecutor::Task());
        executor.addTask([&] { journal.note("after"); });
    }
    EXPECT_EQ((std::vector<std::string>{"after"}), journal.entries);
    EXPECT_EQ((std::vector<std::string>{"4:TaskExecutor: exception in task boom",
                                        "4:TaskExecutor: exception in task call to empty boost::function"}),
              log.lines());

    RecordingLog quiet(util::Log::LOG_WARNING);
    {
        util::TaskExecutor executor(&quiet);
        executor.addTask([] { throw std::runtime_error("boom"); });
    }
    EXPECT_TRUE(quiet.empty());
}

TEST(TaskExecutorTest, shutdownRunsQueuedTasksThenRefusesNewOnes) {
    util::TaskExecutor executor(nullptr);
    std::atomic<int> ran(0);
    std::atomic<bool> release(false);
    executor.addTask([&] {
        while (!release) util::sleepMicroseconds(1000);
        ++ran;
    });
    for (int i = 0; i < 4; ++i) executor.addTask([&] { ++ran; });
    // Release comes about 50 ms later, normally while shutdown is waiting with the blocked task
    // and four more still to run: 1 + 4 = 5.
    std::thread releaser([&] {
        util::sleepMicroseconds(50000);
        release = true;
    });
    executor.shutdown(false);
    releaser.join();
    EXPECT_EQ(5, ran);
    try {
        executor.addTask([] {});
        FAIL() << "task accepted after shutdown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("TaskExecutor addTask not allowed after shutdown", e.what());
    }
    executor.shutdown(false);
    executor.shutdown(true);
}

TEST(TaskExecutorTest, aNonStandardExceptionEndsTheWorkerAndReachesShutdown) {
    std::atomic<int> ran(0);
    util::TaskExecutor executor(nullptr);
    executor.addTask([] { throw 42; });
    executor.addTask([&] { ++ran; });
    // An int is no std::exception, so it stops the worker instead of being passed over; shutdown
    // rethrows it, and the task queued behind it does not run.
    EXPECT_THROW(executor.shutdown(false), int);
    EXPECT_EQ(0, ran);
}

TEST(TaskExecutorTest, anIdleExecutorStartsNoThread) {
    const size_t before = countThreads();
    {
        util::TaskExecutor executor(nullptr);
        EXPECT_EQ(before, countThreads());
    }
    EXPECT_EQ(before, countThreads());
}

TEST(TaskExecutorTest, forkedChildShutdownDoesNotHang) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << testsupport::threadsAfterForkSkipReason;
#endif
    // timeout turns a hang into a non-zero exit code after 60 seconds instead of blocking the
    // whole test run.
    const testsupport::ChildResult helper =
        testsupport::runShell("timeout 60 '" + testsupport::helperPath("TaskExecutorForkHelper") + "'");
    EXPECT_EQ(0, helper.exitCode) << helper.output;
}
