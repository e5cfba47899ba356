#include <gtest/gtest.h>

#include <apr_general.h>
#include <apr_pools.h>
#include <apr_thread_proc.h>
#include <pthread.h>

#include <cstdio>
#include <string>
#include <thread>

#include "util/FormatDuration.h"
#include "util/ProcessThreadId.h"
#include "util/ThreadStackSize.h"

namespace {

void* APR_THREAD_FUNC reportStackSize(apr_thread_t* thread, void* result) {
    pthread_attr_t attributes;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    }
    *static_cast<size_t*>(result) = size;
    apr_thread_exit(thread, APR_SUCCESS);
    return nullptr;
}

// Starts an APR thread with attributes adjusted for the given default size and
// returns the stack size the thread really got.
size_t stackOfThreadStartedFor(size_t defaultSize) {
    apr_pool_t* pool = nullptr;
    EXPECT_EQ(APR_SUCCESS, apr_pool_create(&pool, nullptr));
    apr_threadattr_t* attributes = nullptr;
    EXPECT_EQ(APR_SUCCESS, apr_threadattr_create(&attributes, pool));
    EXPECT_EQ(APR_SUCCESS, util::ensureThreadStackSize(attributes, defaultSize));
    size_t size = 0;
    apr_thread_t* thread = nullptr;
    EXPECT_EQ(APR_SUCCESS, apr_thread_create(&thread, attributes, reportStackSize, &size, pool));
    apr_status_t status = APR_SUCCESS;
    apr_thread_join(&status, thread);
    apr_pool_destroy(pool);
    return size;
}

class ThreadStackSizeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { apr_initialize(); }
    static void TearDownTestSuite() { apr_terminate(); }
};

}  // namespace

TEST_F(ThreadStackSizeTest, raisesOnlyKnownDefaultsUpToOneMebibyte) {
    const size_t processDefault = util::getDefaultThreadStackSize();
    ASSERT_GT(processDefault, 0u);
    EXPECT_EQ(0x100000u, util::getMinimumThreadStackSize());
    EXPECT_TRUE(util::isDefaultThreadStackSizeAtLeast(processDefault));
    EXPECT_FALSE(util::isDefaultThreadStackSizeAtLeast(processDefault + 1));
    struct Case {
        size_t assumedDefault;
        size_t expectedStack;
    };
    const Case cases[] = {
        {512 * 1024, 0x100000},
        {0x100000, 0x100000},
        {0, processDefault},
        {8 * 0x100000, processDefault},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expectedStack, stackOfThreadStartedFor(c.assumedDefault)) << c.assumedDefault;
    }
}

// A process started under "ulimit -s 512" has a 512 KiB default, and its agent
// threads still get 1 MiB.
TEST_F(ThreadStackSizeTest, smallProcessDefaultStillGivesOneMebibyte) {
    const std::string command =
        "/bin/sh -c 'ulimit -s 512; exec \"" KESTROVA_TEST_HELPERS "/ThreadStackSizeHelper\"'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    unsigned long defaultSize = 0;
    unsigned long threadSize = 0;
    EXPECT_EQ(2, fscanf(pipe, "default=%lu thread=%lu", &defaultSize, &threadSize));
    EXPECT_EQ(0, pclose(pipe));
    // 512 KiB; ThreadSanitizer adds its own share to every default stack
    EXPECT_GE(defaultSize, 512u * 1024u);
    EXPECT_LT(defaultSize, 0x100000u);
    EXPECT_GE(threadSize, 0x100000u);
}

TEST(ProcessThreadIdTest, idsOfProcessAndThread) {
    EXPECT_EQ(::getpid(), util::getpid());
    const uint64_t own = util::getThreadId();
    EXPECT_EQ(own, util::getThreadId());
    uint64_t other = own;
    std::thread([&] { other = util::getThreadId(); }).join();
    EXPECT_NE(own, other);
}

TEST(FormatDurationTest, durationTexts) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0s"},
        {1500, "1.5s"},
        {60000, "1m 0s"},
        {61000, "1m 1s"},
        {3600000, "1h 0m 0s"},
        {90061001, "1d 1h 1m 1.001s"},
        {-250, "-0.25s"},
        {86400000, "1d 0h 0m 0s"},
        {INT64_MIN, "-106751991167d 7h 12m 55.808s"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, util::formatDuration(c.first)) << c.first;
}
