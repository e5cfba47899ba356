/*
 * Runs the asynchronous host-name resolver against a local DNS stub and a clock that the tests
 * move by hand, so that expiry and eviction need no real waiting. A test calls resolve to start
 * the queries for a key and then keeps calling getIpContainer, which is what moves them forward,
 * until the container or the stub's answer counts show the wanted state. The fixture owns the
 * stub, log, flags and clock that each resolver uses, so a resolver must be gone before the
 * fixture is. Results are judged by the containers handed out, the answer counts and the log text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DnsStub.h"
#include "HostnameTestSupport.h"
#include "agent/HostnameResolverAsync.h"
#include "testsupport/RecordingLog.h"
#include "util/AsciiCase.h"
#include "util/FlagRegistry.h"
#include "util/platform.h"

namespace {

using agenttest::addressTexts;
using agenttest::nameOf;

using agenttest::DnsStub;

// Tests keep their resolvers in local variables, which are destroyed before these members. That
// order matters because a resolver holds the address of log_ and a clock function that reads
// clock_.
class HostnameResolverAsyncTest : public ::testing::Test {
protected:
    // debug_ is obtained from flags_, so flags_ must stay declared before it; members are built in
    // the order of their declaration.
    HostnameResolverAsyncTest() : debug_(flags_.getBoolFlag("debugLogHostResolutionNative", true)) {}

    // Queries go to the stub's server and time comes from clock_, counted in microseconds, while
    // refreshSeconds is in seconds.
    std::unique_ptr<agent::HostnameResolverAsync> make(apr_size_t refreshSeconds = 1800) {
        agent::HostnameResolverAsync::Environment environment;
        environment.dnsServers = stub_.getServer();
        environment.clock = [this] { return clock_.load(); };
        return std::make_unique<agent::HostnameResolverAsync>(&log_, refreshSeconds, debug_, environment);
    }

    // Asks for the container until it satisfies done or 5 s have passed; the
    // queries progress only while somebody asks.
    template <class Done>
    util::IpContainer::Ptr pumpUntil(agent::HostnameResolverAsync& resolver, std::uint64_t key, const std::string& name,
                                     Done done) {
        // The deadline uses the real clock because clock_ stands still while pumping and would
        // never reach it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        util::IpContainer::Ptr container;
        while (std::chrono::steady_clock::now() < deadline) {
            container = resolver.getIpContainer(key, nameOf(name));
            if (done(container)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // After a timeout this is the last container seen, which may be null or incomplete, so
        // callers still have to check what they got.
        return container;
    }

    // Pumps until the stub has answered both questions for the name, then a
    // little longer so that both answers reach the resolver.
    util::IpContainer::Ptr pumpBothAnswers(agent::HostnameResolverAsync& resolver, std::uint64_t key,
                                           const std::string& name, int round = 1) {
        // 1 and 28 are the DNS record types A and AAAA. The stub's counts add up over the whole
        // test, so a wait for the answers to a second resolve has to pass round 2; with 1 it would
        // end at once.
        pumpUntil(resolver, key, name, [&](const util::IpContainer::Ptr&) {
            return stub_.getAnswered(name, 1) >= round && stub_.getAnswered(name, 28) >= round;
        });
        util::IpContainer::Ptr container;
        // The stub counts an answer when it gives it, which may be before the resolver has read
        // it. Twenty more calls, 2 ms apart, let the resolver take it in.
        for (int i = 0; i < 20; ++i) {
            container = resolver.getIpContainer(key, nameOf(name));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return container;
    }

    DnsStub stub_;
    testsupport::RecordingLog log_;
    util::FlagRegistry flags_;
    util::FlagRegistry::BoolHandle debug_;
    // Moves only when a test adds to it, so the age of an entry is exact to the microsecond.
    std::atomic<std::int64_t> clock_{1000000000};
};

TEST_F(HostnameResolverAsyncTest, loopbackNamesAreAnsweredLocallyWithoutAQuery) {
    auto resolver = make();
    // All of these, the IPv6 forms included, give the single address 127.0.0.1. resolve returns
    // false because there is nothing to ask.
    for (const char* name : {"localhost", "127.0.0.1", "[::1]", "::1", "127.1.2.3"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(resolver->resolve(42, nameOf(name)));
        EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, addressTexts(resolver->getIpContainer(42, nameOf(name))));
        EXPECT_TRUE(resolver->isLocalHost(nameOf(name), true));
    }
    // Near misses: an octet above 255, names that merely begin like a loopback name, and the first
    // address after the 127 block.
    for (const char* name : {"127.0.0.300", "127.example.test", "localhost.example.test", "128.0.0.1"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(resolver->isLocalHost(nameOf(name), true));
    }
    EXPECT_EQ(0, stub_.getAnswered("localhost", 1));
    EXPECT_TRUE(resolver->isActive());
    EXPECT_EQ(512u, resolver->getCacheSize());
}

TEST_F(HostnameResolverAsyncTest, theOwnHostNameMatchesInAnyCaseAndWithItsDomainWhenNotExact) {
    auto resolver = make();
    const std::string own = util::asciiToLower(util::platform::getHostName());
    std::string upper = own;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(resolver->isLocalHost(nameOf(upper), true));
    EXPECT_FALSE(resolver->isLocalHost(nameOf(own + ".corp.example"), true));
    EXPECT_TRUE(resolver->isLocalHost(nameOf(own + ".corp.example"), false));
    // A name that is only the beginning of the own name must not match; the inexact mode ignores a
    // domain, not missing letters.
    EXPECT_FALSE(resolver->isLocalHost(nameOf(own.substr(0, own.size() - 1)), false));
    EXPECT_FALSE(resolver->isLocalHost(nameOf(""), false));
}

TEST_F(HostnameResolverAsyncTest, theStubAnswersAAndAaaaRecordsIntoOneContainer) {
    // A stub record lists the IPv4 addresses, the IPv6 addresses and an alias, which is empty when
    // there is none.
    stub_.setRecord("dual.kestrova.test", {{"192.0.2.10", "192.0.2.11"}, {"2001:db8::10"}, ""});
    auto resolver = make();
    EXPECT_TRUE(resolver->resolve(7, nameOf("dual.kestrova.test")));
    EXPECT_FALSE(resolver->resolve(7, nameOf("dual.kestrova.test"))) << "within the refresh period";
    // The two families arrive separately, so a container with only some of the addresses can show
    // up first. Waiting for three avoids judging that one.
    const util::IpContainer::Ptr container =
        pumpUntil(*resolver, 7, "dual.kestrova.test",
                  [](const util::IpContainer::Ptr& c) { return c && c->getAddresses().size() == 3; });
    ASSERT_TRUE(container) << log_.joined();
    std::vector<std::string> addresses = addressTexts(container);
    // Which family is answered first is not fixed, so the order is removed before comparing.
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ((std::vector<std::string>{"192.0.2.10", "192.0.2.11", "2001:db8::10"}), addresses);
    EXPECT_EQ("dual.kestrova.test", container->getHostName().text());
    EXPECT_EQ(-1, container->getPort());
    EXPECT_TRUE(resolver->isResolved(7));
    // Keys 256 apart fall into the same set: 7 and 263 share one. The lookup must compare the
    // whole key, not just find the set.
    EXPECT_FALSE(resolver->isResolved(7 + 256)) << "another key of the same set";
    EXPECT_EQ(1, stub_.getAnswered("dual.kestrova.test", 1));
    EXPECT_EQ(1, stub_.getAnswered("dual.kestrova.test", 28));
    EXPECT_TRUE(
        log_.contains("HostnameResolverAsync::callback for 'dual.kestrova.test' Family: AF_INET6 name: "
                      "'dual.kestrova.test' resolved"))
        << log_.joined();
}

TEST_F(HostnameResolverAsyncTest, anAaaaNoDataAnswerKeepsTheIpv4Addresses) {
    stub_.setRecord("v4only.kestrova.test", {{"192.0.2.20"}, {}, ""});
    auto resolver = make();
    ASSERT_TRUE(resolver->resolve(9, nameOf("v4only.kestrova.test")));
    // Waiting for a container alone could end before the AAAA answer arrives, and then its effect
    // on the IPv4 address would go untested.
    const util::IpContainer::Ptr container = pumpBothAnswers(*resolver, 9, "v4only.kestrova.test");
    EXPECT_EQ(std::vector<std::string>{"192.0.2.20"}, addressTexts(container)) << log_.joined();
    EXPECT_TRUE(log_.contains("callback for 'v4only.kestrova.test' Family: AF_INET6 returns: ")) << log_.joined();
}

TEST_F(HostnameResolverAsyncTest, aCanonicalNameAnswerCountsThroughItsAlias) {
    // The address belongs to the alias edge.cdn.test, yet it must be filed under the name that was
    // asked for.
    stub_.setRecord("www.kestrova.test", {{"192.0.2.30"}, {}, "edge.cdn.test"});
    auto resolver = make();
    ASSERT_TRUE(resolver->resolve(11, nameOf("www.kestrova.test")));
    const util::IpContainer::Ptr container =
        pumpUntil(*resolver, 11, "www.kestrova.test", [](const util::IpContainer::Ptr& c) { return c != nullptr; });
    EXPECT_EQ(std::vector<std::string>{"192.0.2.30"}, addressTexts(container)) << log_.joined();
}

TEST_F(HostnameResolverAsyncTest, aRefreshReplacesTheContainerAndAFailedFamilyKeepsItsAddresses) {
    stub_.setRecord("moving.kestrova.test", {{"192.0.2.40"}, {"2001:db8::40"}, ""});
    auto resolver = make(60);
    ASSERT_TRUE(resolver->resolve(13, nameOf("moving.kestrova.test")));
    const util::IpContainer::Ptr before =
        pumpUntil(*resolver, 13, "moving.kestrova.test",
                  [](const util::IpContainer::Ptr& c) { return c && c->getAddresses().size() == 2; });
    ASSERT_EQ((std::vector<std::string>{"192.0.2.40", "2001:db8::40"}), addressTexts(before));

    // From here on the stub has a new IPv4 address and no IPv6 address for the name.
    stub_.setRecord("moving.kestrova.test", {{"198.51.100.7"}, {}, ""});
    // With a period of 60 s, an age of 60,000,000 microseconds is still fresh and 60,000,001 is
    // stale.
    clock_ += 60 * 1000000LL;
    EXPECT_FALSE(resolver->resolve(13, nameOf("moving.kestrova.test"))) << "exactly the period is still fresh";
    clock_ += 1;
    EXPECT_FALSE(resolver->isResolved(13)) << "stale";
    ASSERT_TRUE(resolver->resolve(13, nameOf("moving.kestrova.test")));
    EXPECT_TRUE(resolver->getIpContainer(13, nameOf("moving.kestrova.test"))) << "known addresses stay while resolving";
    const util::IpContainer::Ptr after = pumpBothAnswers(*resolver, 13, "moving.kestrova.test", 2);
    // The IPv6 address survives because its family got no new data, and it comes first. The IPv4
    // address is replaced by the new one, not added to the old.
    EXPECT_EQ((std::vector<std::string>{"2001:db8::40", "198.51.100.7"}), addressTexts(after)) << log_.joined();
    EXPECT_EQ((std::vector<std::string>{"192.0.2.40", "2001:db8::40"}), addressTexts(before))
        << "a handed-out container never changes";
    EXPECT_TRUE(resolver->isResolved(13));
}

TEST_F(HostnameResolverAsyncTest, aShortRefreshPeriodBecomesTenMinutesWithAWarning) {
    // 30 s is too short and is replaced by 600 s, not raised to the nearest allowed value. 60 s
    // below is accepted as given.
    auto resolver = make(30);
    EXPECT_EQ(600 * 1000000LL, resolver->getRefreshPeriodMicros());
    EXPECT_TRUE(log_.contains("5:HostnameResolver (ASYNC): configured refresh time too less, defaulted to 10 minutes"))
        << log_.joined();
    auto regular = make(60);
    EXPECT_EQ(60 * 1000000LL, regular->getRefreshPeriodMicros());
}

TEST_F(HostnameResolverAsyncTest, aFullSetGivesUpAnUnresolvedEntryFirstThenTheNewerOne) {
    stub_.setRecord("first.kestrova.test", {{"192.0.2.1"}, {}, ""});
    stub_.setRecord("third.kestrova.test", {{"192.0.2.3"}, {}, ""});
    stub_.setRecord("fourth.kestrova.test", {{"192.0.2.4"}, {}, ""});
    auto resolver = make();
    // 5, 261, 517 and 773 are all 5 modulo 256 and so compete for one set. It holds two entries,
    // 512 in the cache over 256 sets, so the third and the fourth key each push one out.
    const std::uint64_t first = 5, second = 5 + 256, third = 5 + 512, fourth = 5 + 768;
    auto isResolved = [](const util::IpContainer::Ptr& c) { return c != nullptr; };
    ASSERT_TRUE(resolver->resolve(first, nameOf("first.kestrova.test")));
    ASSERT_TRUE(pumpUntil(*resolver, first, "first.kestrova.test", isResolved));
    // Each step of 10 microseconds gives the next entry a later time, so that older and newer are
    // well defined when one has to go.
    clock_ += 10;
    ASSERT_TRUE(resolver->resolve(second, nameOf("unknown.kestrova.test")));
    // The stub has no record for this name, so the entry stays in the set without addresses and is
    // the first to give way.
    EXPECT_FALSE(pumpBothAnswers(*resolver, second, "unknown.kestrova.test")) << "NXDOMAIN";
    clock_ += 10;
    ASSERT_TRUE(resolver->resolve(third, nameOf("third.kestrova.test")));
    ASSERT_TRUE(pumpUntil(*resolver, third, "third.kestrova.test", isResolved));
    EXPECT_TRUE(resolver->isResolved(first)) << "the unresolved entry went";
    EXPECT_FALSE(resolver->getIpContainer(second, nameOf("unknown.kestrova.test")));

    clock_ += 10;
    // The set now holds first and third, both resolved. The newer, third, is given up and the
    // long-standing entry stays.
    ASSERT_TRUE(resolver->resolve(fourth, nameOf("fourth.kestrova.test")));
    EXPECT_TRUE(resolver->isResolved(first)) << "both resolved: the newer entry went";
    EXPECT_FALSE(resolver->isResolved(third));
    EXPECT_TRUE(pumpUntil(*resolver, fourth, "fourth.kestrova.test", isResolved));
}

TEST_F(HostnameResolverAsyncTest, queriesPendingAtDestructionEndAsCancelled) {
    auto resolver = make();
    ASSERT_TRUE(resolver->resolve(17, nameOf("never.kestrova.test")));
    // Nobody has pumped, so the query is still open here. Destroying the resolver runs its
    // callback, which writes to log_; the log must therefore outlive the resolver.
    resolver.reset();
    EXPECT_TRUE(log_.contains("callback for 'never.kestrova.test' Family: AF_INET returns: ")) << log_.joined();
}

}  // namespace
