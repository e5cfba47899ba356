/*
 * Tests the life of an AprThread: start, join with or without a time limit, the passing on of
 * results and exceptions, and the refusal of calls in the wrong state. Small thread functions
 * supply a value, an exception or a delay. The last two tests look at the running thread from
 * inside, at its stack size and its signal mask.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "util/AprException.h"
#include "util/AprThread.h"
#include "util/BlockSignal.h"
#include "util/IllegalStateException.h"
#include "util/MonotonicClock.h"
#include "util/Sleep.h"

namespace {

typedef util::AprThread<void*, int> IntThread;

int returnSeven(void*) { return 7; }

int throwRuntimeError(void*) { throw std::runtime_error("thread failed"); }

// The argument points to a local of the test, which must outlive the thread; the tests join before
// that local goes out of scope.
int sleepThenReturn(void* micros) {
    util::sleepMicroseconds(*static_cast<int64_t*>(micros));
    return 11;
}

// The blocked-signal mask of one thread as /proc shows it.
unsigned long long blockedSignalsOf(long tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 7, "SigBlk:") == 0) return std::stoull(line.substr(7), nullptr, 16);
    }
    // With no SigBlk line found, every bit is set, so the closing check that the signal is
    // unblocked in the test's own thread fails instead of passing by accident.
    return ~0ULL;
}

}  // namespace

TEST(AprThreadTest, joinReturnsTheResultEveryTime) {
    IntThread thread(returnSeven, nullptr);
    thread.start();
    EXPECT_EQ(7, thread.join(-1));
    EXPECT_FALSE(thread.hasThread());
    EXPECT_TRUE(thread.isDone());
    // The thread is gone after the first join, so this result has to come from the stored outcome.
    EXPECT_EQ(7, thread.join(-1));
}

TEST(AprThreadTest, joinRethrowsTheFunctionsException) {
    IntThread thread(throwRuntimeError, nullptr);
    thread.start();
    try {
        thread.join(-1);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("thread failed", e.what());
    }
    EXPECT_THROW(thread.join(-1), std::runtime_error);
}

TEST(AprThreadTest, destroyingAnUnjoinedFailedThreadReturnsNormally) {
    IntThread* thread = new IntThread(throwRuntimeError, nullptr);
    thread->start();
    // Nobody collects the exception here, and the delete must still return without throwing.
    delete thread;

    // An empty boost::function throws bad_function_call when called; it happens in the new thread
    // and reaches the caller through join.
    IntThread empty(IntThread::Function(), nullptr);
    empty.start();
    EXPECT_THROW(empty.join(-1), boost::bad_function_call);
}

TEST(AprThreadTest, timedJoinTimesOutAndALaterJoinSucceeds) {
    int64_t runFor = 1000000;
    IntThread thread(sleepThenReturn, &runFor);
    thread.start();
    const int64_t start = util::getMonotonicTimeNanos();
    try {
        thread.join(250000);
        FAIL() << "no time-out";
    } catch (const util::AprException& e) {
        EXPECT_EQ(110, e.getStatus());
    }
    const int64_t waited = (util::getMonotonicTimeNanos() - start) / 1000;
    // The limit is 250000 microseconds and the thread sleeps 1000000. A wait below 900000 shows
    // that join gave up at the limit and did not wait for the thread to end.
    EXPECT_GE(waited, 250000);
    EXPECT_LT(waited, 900000);
    // A timed-out join leaves the thread attached, so it can be joined again.
    EXPECT_TRUE(thread.hasThread());
    EXPECT_EQ(11, thread.join(-1));
}

TEST(AprThreadTest, misuseIsRefused) {
    IntThread never(returnSeven, nullptr);
    try {
        never.join(-1);
        FAIL() << "no exception";
    } catch (const util::IllegalStateException& e) {
        EXPECT_EQ("isDone()", e.getMessage());
    }

    int64_t runFor = 100000;
    IntThread twice(sleepThenReturn, &runFor);
    twice.start();
    try {
        twice.start();
        FAIL() << "no exception";
    } catch (const util::IllegalStateException& e) {
        EXPECT_EQ("!thread", e.getMessage());
    }
    EXPECT_EQ(11, twice.join(-1));
    try {
        // The qualified call goes past the derived join, which can repeat its result, to the base
        // join, which insists on a thread still being there.
        twice.util::detail::AprThreadBase::join(-1);
        FAIL() << "no exception";
    } catch (const util::IllegalStateException& e) {
        EXPECT_EQ("hasThread()", e.getMessage());
    }
}

TEST(AprThreadTest, smallStackSizesGiveAtLeastOneMebibyte) {
    util::AprThread<size_t, size_t> thread(
        [](size_t) -> size_t {
            pthread_attr_t attributes;
            size_t size = 0;
            if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
                pthread_attr_getstacksize(&attributes, &size);
                pthread_attr_destroy(&attributes);
            }
            return size;
        },
        0);
    // The request for 65536 bytes is far below the expected minimum of 1048576, and the thread
    // reports the size it really got.
    thread.start(65536);
    EXPECT_GE(thread.join(-1), 1048576u);
}

TEST(AprThreadTest, signalsBlockedByAThreadShowInItsStatus) {
    util::AprThread<void*, unsigned long long> thread(
        [](void*) -> unsigned long long {
            const long tid = syscall(SYS_gettid);
            const bool first = util::blockSignal(SIGWINCH);
            const bool second = util::blockSignal(SIGWINCH);
            // Blocking the signal must report true the first time and false when it is already
            // blocked. Any other pair returns 0, which fails the mask check below.
            if (!first || second) return 0;
            return blockedSignalsOf(tid);
        },
        nullptr);
    thread.start();
    const unsigned long long mask = thread.join(-1);
    // Signal n is bit n - 1 of the mask, so signal 28 would be bit 27.
    EXPECT_NE(0u, mask & (1ULL << (SIGWINCH - 1))) << std::hex << mask;
    // The block must apply to the other thread only, not to the one running the test.
    EXPECT_EQ(0u, blockedSignalsOf(syscall(SYS_gettid)) & (1ULL << (SIGWINCH - 1)));
}
