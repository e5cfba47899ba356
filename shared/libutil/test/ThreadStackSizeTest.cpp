#include <gtest/gtest.h>

#include <apr_general.h>
#include <apr_pools.h>
#include <apr_thread_proc.h>
#include <pthread.h>

#include <cstdio>
#include <string>

#include "helpers/ThreadStackProbe.h"
#include "testsupport/ChildProcess.h"
#include "util/AprPool.h"
#include "util/ThreadStackSize.h"

namespace {

// Starts an APR thread with attributes adjusted for the given default size and
// returns the stack size the thread really got.
size_t stackOfThreadStartedFor(size_t defaultSize) {
    util::AprPool pool;
    apr_threadattr_t* attributes = nullptr;
    EXPECT_EQ(APR_SUCCESS, apr_threadattr_create(&attributes, pool.get()));
    EXPECT_EQ(APR_SUCCESS, util::ensureThreadStackSize(attributes, defaultSize));
    size_t size = 0;
    apr_thread_t* thread = nullptr;
    EXPECT_EQ(APR_SUCCESS, apr_thread_create(&thread, attributes, reportThreadStackSize, &size, pool.get()));
    apr_status_t status = APR_SUCCESS;
    apr_thread_join(&status, thread);
    return size;
}

class ThreadStackSizeTest : public ::testing::Test {};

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
    const testsupport::ChildResult helper =
        testsupport::runShell("ulimit -s 512; exec '" + testsupport::helperPath("ThreadStackSizeHelper") + "'");
    unsigned long defaultSize = 0;
    unsigned long threadSize = 0;
    EXPECT_EQ(2, std::sscanf(helper.output.c_str(), "default=%lu thread=%lu", &defaultSize, &threadSize));
    EXPECT_EQ(0, helper.exitCode);
    // 512 KiB; ThreadSanitizer adds its own share to every default stack
    EXPECT_GE(defaultSize, 512u * 1024u);
    EXPECT_LT(defaultSize, 0x100000u);
    EXPECT_GE(threadSize, 0x100000u);
}
