// The dispatcher against a misbehaving server: down, stalled, 5xx, garbage,
// truncated, redirect loop. Bounded in time; checks that the budgets hold, the
// threads live on and the process's memory stays flat.
#include <chrono>

#include <gtest/gtest.h>

#include "testsupport/ChildProcess.h"

#include "../DispatcherFixture.h"

namespace communicationtest {
namespace {

using FaultDrillTest = DispatcherTest;

using testsupport::residentKilobytes;

void drill(FaultDrillTest& test, testserver::TestServer& server, ac::dispatcher::CoreDispatcher& dispatcher,
           const std::string& url) {
    std::vector<testserver::Action> faults;
    testserver::Action action;
    action.status = 503;
    faults.push_back(action);
    action = testserver::Action();
    action.body = testserver::BodyKind::GARBAGE;
    faults.push_back(action);
    action.body = testserver::BodyKind::TRUNCATED;
    faults.push_back(action);
    action = testserver::Action();
    action.delayMillis = 50;
    faults.push_back(action);
    for (int i = 0; i < 12; ++i) {
        action = testserver::Action();
        action.status = 307;
        action.location = url;
        faults.push_back(action);
    }
    for (const testserver::Action& fault : faults) {
        server.script().pushAction(fault);
        for (int i = 0; i < 20; ++i) {
            dispatcher.sendAsyncBytes(std::vector<std::uint8_t>(200, 'x'),
                                      PROTOCOLS__DISPATCHING__CONTENT__TYPE__SUB_PATH, DispatcherTest::toServer());
        }
        dispatcher.flush();
        try {
            PingMessage request = PingMessage::create(dispatcher.getMessageAllocator());
            dispatcher.sendSync0(request.base(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING,
                                 &protocols__messages__shared__ping_response__descriptor, DispatcherTest::toServer(),
                                 nullptr);
        } catch (const std::exception&) {
            // failures are the point; the dispatcher must live on
        }
    }
    (void)test;
}

TEST_F(FaultDrillTest, budgetsHoldThreadsLiveOnAndMemoryStaysFlat) {
    DispatcherSizes sizes;
    sizes.allocator = 4 << 20;
    sizes.asyncQueue = 64 << 10;
    sizes.backupQueue = 32 << 10;
    createDispatcher(sizes);
    const std::string url = server_.url() + "/communication";
    initialize(url);
    const auto start = std::chrono::steady_clock::now();
    drill(*this, server_, *dispatcher_, url);  // warm-up: caches, libcurl, TLS-free connections
    const long before = residentKilobytes();
    for (int round = 0; round < 5; ++round) {
        drill(*this, server_, *dispatcher_, url);
        EXPECT_LE(dispatcher_->getBackupQueue().bytes(), sizes.backupQueue);
        EXPECT_LE(dispatcher_->getAsyncQueueBytes(), sizes.asyncQueue + 256);
        EXPECT_LE(allocator().getUsedBytes(), sizes.allocator);
    }
    const long after = residentKilobytes();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (AddressSanitizer keeps freed memory in quarantine and checks leaks itself;
    // ThreadSanitizer's shadow memory and access history grow as the run goes on.)
    EXPECT_LT(after - before, 8 * 1024) << "resident memory grew from " << before << " kB to " << after << " kB";
#else
    (void)before;
    (void)after;
#endif

    // Down: everything goes to the backup queue, within its budget.
    server_.stop();
    for (int i = 0; i < 200; ++i) {
        dispatcher_->sendAsyncBytes(std::vector<std::uint8_t>(500, 'y'),
                                    PROTOCOLS__DISPATCHING__CONTENT__TYPE__SUB_PATH, toServer());
        if (i % 20 == 0) dispatcher_->flush();
    }
    dispatcher_->flush();
    EXPECT_LE(dispatcher_->getBackupQueue().bytes(), sizes.backupQueue);
    EXPECT_GT(dispatcher_->getStatistics()->droppedMessageBuffers.load(), 0u);

    // Back again: the threads still work.
    testserver::ServerOptions options;
    options.port = server_.port();
    testserver::TestServer back(options);
    back.start();
    ASSERT_TRUE(ping().has_value());
    dispatcher_->sendAsyncBytes(std::vector<std::uint8_t>(10, 'z'), PROTOCOLS__DISPATCHING__CONTENT__TYPE__SUB_PATH,
                                toServer());
    dispatcher_->flush();
    EXPECT_TRUE(back.waitForRecords(2, std::chrono::seconds(20)));

    // Stalled: the final flush keeps its deadline (short time-out at shutdown).
    testserver::Action stall;
    stall.stall = true;
    back.script().pushAction(stall);
    back.script().pushAction(stall);
    dispatcher_->sendAsyncBytes(std::vector<std::uint8_t>(10, 'z'), PROTOCOLS__DISPATCHING__CONTENT__TYPE__SUB_PATH,
                                toServer());
    const auto shutdownStart = std::chrono::steady_clock::now();
    dispatcher_->shutdown(false);
    EXPECT_LT(std::chrono::steady_clock::now() - shutdownStart,
              std::chrono::microseconds(ac::dispatcher::CoreDispatcher::REQUEST_TIMEOUT_MICROS + 5000000));
    dispatcher_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(4));
}

}  // namespace
}  // namespace communicationtest
