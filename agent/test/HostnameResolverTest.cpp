/*
 * Tests the host-name resolver that works through a queue with its own thread: resolve puts a name
 * in the queue, the thread looks it up and stores the result, and getIpContainer and isResolved
 * read it. Names of the local machine skip the queue and get a ready container. Most names to
 * resolve are address texts, so no name server is needed. Since the thread works in the
 * background, the tests poll with waitFor after start and stop the resolver before they end. The
 * fork case runs in a helper program of its own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostnameTestSupport.h"
#include "RecordingAgent.h"
#include "agent/HostnameResolver.h"
#include "testsupport/ChildProcess.h"
#include "util/AsciiCase.h"
#include "util/AssertionErrorException.h"
#include "util/platform.h"

namespace {

using agenttest::addressTexts;
using agenttest::nameOf;

// The condition is tested before the clock, so one that already holds returns at once. It is
// called again every millisecond and may assign to the caller's variables, as the maintenance test
// does.
template <class Done>
bool waitFor(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class HostnameResolverTest : public ::testing::Test {
protected:
    // Lives in the fixture so that it outlasts the resolvers, which are local to the tests and are
    // started with its address.
    agenttest::RecordingAgent agent_;
};

TEST_F(HostnameResolverTest, loopbackNamesGetTheLocalContainerAndAreNeverQueued) {
    agent::HostnameResolver resolver(false, 1200, 1800);
    for (const char* name : {"localhost", "127.0.0.1", "[::1]", "::1"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(resolver.resolve(1, nameOf(name)));
        EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, addressTexts(resolver.getIpContainer(1, nameOf(name))));
        EXPECT_TRUE(resolver.isLocalHost(nameOf(name), true));
    }
    EXPECT_FALSE(resolver.isLocalHost(nameOf("127.0.0.2"), true)) << "only the exact loopback texts";

    // With true as the first argument the local container lists the machine's interface addresses
    // without loopback. The list may be empty on a machine that has no others, and the loop then
    // checks nothing.
    agent::HostnameResolver interfaces(true, 1200, 1800);
    const std::vector<std::string> own = addressTexts(interfaces.getIpContainer(1, nameOf("localhost")));
    for (const std::string& address : own) {
        EXPECT_NE("127.0.0.1", address);
        EXPECT_NE("::1", address);
    }
}

TEST_F(HostnameResolverTest, theHundredAndFirstPendingRequestIsRefused) {
    agent::HostnameResolver resolver(false, 1200, 1800);  // not started: nothing drains the queue
    EXPECT_FALSE(resolver.resolve(102, nameOf(""))) << "no name";
    // Keys 1 to 100 fill the queue exactly; key 101 below is the first that no longer fits.
    for (std::uint64_t key = 1; key <= 100; ++key) {
        ASSERT_TRUE(resolver.resolve(key, nameOf("192.0.2." + std::to_string(key)))) << key;
    }
    EXPECT_FALSE(resolver.resolve(50, nameOf("192.0.2.50"))) << "already pending";
    EXPECT_FALSE(resolver.resolve(101, nameOf("192.0.2.101")));
    EXPECT_FALSE(resolver.isActive());
    EXPECT_FALSE(resolver.isResolved(1));
}

TEST_F(HostnameResolverTest, theThreadResolvesQueuedNamesAndStopsOnce) {
    agent::HostnameResolver resolver(false, 1200, 1800);
    EXPECT_THROW(resolver.start(nullptr, nullptr), util::AssertionErrorException);
    const std::string own = util::asciiToLower(util::platform::getHostName());
    // The own name is learned by the thread, so until it runs only the loopback texts count as
    // local.
    EXPECT_FALSE(resolver.isLocalHost(nameOf(own, 367), true)) << "before the thread stored the host name";

    resolver.start(&agent_, nullptr);
    EXPECT_TRUE(resolver.isActive());
    // isActive is true as soon as start returns, but the host name is only there once the thread
    // reports that it is running.
    ASSERT_TRUE(waitFor([&] { return resolver.isRunning(); }));
    EXPECT_TRUE(resolver.isLocalHost(nameOf(own, 367), true));
    EXPECT_FALSE(resolver.isLocalHost(nameOf(own, 1209), true)) << "the own host name is held as US-ASCII";
    // The short name can only be tested where the host name has a domain. A dot in first place
    // would leave an empty name.
    const std::size_t dot = own.find('.');
    if (dot != std::string::npos && dot > 0) {
        EXPECT_TRUE(resolver.isLocalHost(nameOf(own.substr(0, dot)), false));
    }
    EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, addressTexts(resolver.getIpContainer(3, nameOf(own, 367))));

    ASSERT_TRUE(resolver.resolve(77, nameOf("192.0.2.77")));
    ASSERT_TRUE(resolver.resolve(78, nameOf("2001:db8::78")));
    ASSERT_TRUE(waitFor([&] { return resolver.isResolved(77) && resolver.isResolved(78); }));
    EXPECT_EQ(std::vector<std::string>{"192.0.2.77"}, addressTexts(resolver.getIpContainer(77, nameOf("192.0.2.77"))));
    EXPECT_EQ(std::vector<std::string>{"2001:db8::78"},
              addressTexts(resolver.getIpContainer(78, nameOf("2001:db8::78"))));
    EXPECT_FALSE(resolver.resolve(77, nameOf("192.0.2.77"))) << "cached";
    // Only keys 77 and 78 take up cache entries; the lookup of the own name under key 3 added
    // none.
    EXPECT_EQ(2u, resolver.getCacheSize());

    resolver.stop(false);
    // A second stop must return quietly and not wait for a thread that has already ended.
    resolver.stop(false);
    EXPECT_FALSE(resolver.isActive());
    EXPECT_EQ(0u, resolver.getCacheSize()) << "the thread empties the cache when it ends";
}

TEST_F(HostnameResolverTest, maintenanceRefreshesByReplacingAndDropsUnusedEntries) {
    // A refresh period of 0 makes an entry due at each maintenance pass, so a replacement comes
    // soon.
    agent::HostnameResolver refreshing(false, 1200, 0);
    refreshing.setMaintenanceIntervalForTest(5000);
    refreshing.start(&agent_, nullptr);
    ASSERT_TRUE(refreshing.resolve(5, nameOf("192.0.2.5")));
    util::IpContainer::Ptr first;
    ASSERT_TRUE(waitFor([&] { return (first = refreshing.getIpContainer(5, nameOf("192.0.2.5"))) != nullptr; }));
    util::IpContainer::Ptr later;
    // first is still held here, so a different pointer means a new container and not the old one
    // changed in place.
    ASSERT_TRUE(waitFor([&] {
        later = refreshing.getIpContainer(5, nameOf("192.0.2.5"));
        return later != first;
    }));
    EXPECT_EQ(std::vector<std::string>{"192.0.2.5"}, addressTexts(later));
    EXPECT_EQ(std::vector<std::string>{"192.0.2.5"}, addressTexts(first)) << "the handed-out container stays whole";
    refreshing.stop(false);

    // The second argument is how many seconds an entry may go unused, here 1. The refresh period
    // of 1800 keeps refreshing out of this part.
    agent::HostnameResolver ageing(false, 1, 1800);
    ageing.setMaintenanceIntervalForTest(5000);
    ageing.start(&agent_, nullptr);
    ASSERT_TRUE(ageing.resolve(6, nameOf("192.0.2.6")));
    ASSERT_TRUE(waitFor([&] { return ageing.isResolved(6); }));
    // Polls with isResolved on purpose: it does not count as use, so the entry can age although it
    // is asked about every millisecond.
    ASSERT_TRUE(waitFor([&] { return !ageing.isResolved(6); })) << "unused for more than a second";
    ageing.stop(false);
}

TEST(HostnameResolverForkTest, aForkedChildStopsWithoutJoiningAndTheParentGoesOn) {
    // The fork happens in a separate program, which keeps the test process and its threads out of
    // it. Its output is compared whole, so the order of the lines, child before parent, is part of
    // the check.
    const testsupport::ChildResult result =
        testsupport::runChild({testsupport::helperPath("HostnameResolverForkHelper")}, {});
    EXPECT_EQ(0, result.exitCode) << result.output;
    EXPECT_EQ("child: stopped active=0\nparent: child exit=0 resolved=192.0.2.9\n", result.output);
}

}  // namespace
