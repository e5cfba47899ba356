/*
 * Checks two string cache implementations against one contract: what put accepts, refuses or
 * evicts, and what readers get back. Typed tests build each cache through a shared fixture, which
 * supplies the flag registry and the parent memory pool and selects how a full cache behaves. With
 * the fallback disabled, a full cache evicts; with it enabled, a full cache whose entries are
 * still young refuses new strings until the oldest passes the threshold. Around that core, tests
 * observe the cache through a state recorder, statistics, listeners and packed protobuf messages,
 * and a last one runs readers against a writer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/CachedStrings.h"
#include "agent/ConcurrentCachedStrings.h"
#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/module/SelfMonitoring.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/messages.pb-c.h"
#include "testsupport/Eventually.h"
#include "util/AprPool.h"
#include "util/FlagRegistry.h"
#include "util/IStringCacheState.h"
#include "util/IllegalArgumentException.h"

namespace {

using util::HashableString;

// The key built into the string stays 0 in the calls here, while put gets the real key as its own
// argument. Lookups by 7 or 11 therefore succeed on the argument to put, not on the key inside the
// string.
std::unique_ptr<const HashableString> text(const std::string& value, HashableString::Key key = 0) {
    return std::unique_ptr<const HashableString>(new HashableString(value, 1209, key));
}

// Keeps each notification in order, so a test can see a repeated or missing change and not just
// the final mode. Before the first one it reports that caching is on.
class RecordingState : public util::IStringCacheState {
public:
    void setNoCaching(bool noCaching) override { changes.push_back(noCaching); }
    bool isNoCaching() const override { return !changes.empty() && changes.back(); }
    std::vector<bool> changes;
};

template <class Cache>
class StringCacheTest : public ::testing::Test {
protected:
    // The flag is set before the constructor receives the registry, so the cache sees the chosen
    // mode from its start. Passing true for disableFallback means a full cache evicts whatever the
    // age of its entries.
    std::unique_ptr<Cache> make(uint64_t maximumSize, int64_t thresholdMs, bool disableFallback,
                                util::ISelfMonitoring* selfMonitoring = nullptr) {
        flags_.setBoolFlag("debugDisableNoCachingFallbackNative", disableFallback, false, 0);
        return std::unique_ptr<Cache>(
            new Cache(nullptr, parentPool_.get(), maximumSize, thresholdMs, selfMonitoring, flags_));
    }
    // The registry and the pool are fixture members, so they outlive the cache that a test body
    // holds as a local. The cache's pool is a child of parentPool_, and destroying an APR parent
    // pool destroys its children too.
    util::FlagRegistry flags_;
    util::AprPool parentPool_;
};

// Each typed test runs once per listed class. The fixture is a template base there, which is why
// the bodies reach its members through this->.
typedef ::testing::Types<agent::CachedStrings, agent::ConcurrentCachedStrings> Implementations;
TYPED_TEST_SUITE(StringCacheTest, Implementations);

TYPED_TEST(StringCacheTest, putGetAndTheKeyZeroAndNullCases) {
    auto cache = this->make(8, 30000, false);
    EXPECT_EQ(this->parentPool_.get(), apr_pool_parent_get(cache->getPool())) << "a child pool of its own";
    // Key 0 means "not cached" in the return value, so it cannot be stored as a key: the put
    // returns 0 and the size stays 0.
    EXPECT_EQ(0u, cache->put(0, text("no key")));
    EXPECT_EQ(0u, cache->size());
    EXPECT_THROW(cache->put(5, nullptr), util::IllegalArgumentException);
    EXPECT_EQ(0u, cache->size());

    EXPECT_EQ(7u, cache->put(7, text("seven")));
    EXPECT_EQ(7u, cache->put(7, text("again")));  // the first text stays
    EXPECT_EQ(1u, cache->size());
    ASSERT_NE(nullptr, cache->get(7));
    EXPECT_EQ("seven", cache->get(7)->text());
    EXPECT_TRUE(cache->contains(7));
    EXPECT_FALSE(cache->contains(8));
    EXPECT_EQ(nullptr, cache->get(8));
}

TYPED_TEST(StringCacheTest, aFullCacheWithoutFallbackEvictsTheLeastRecentlyUsed) {
    auto cache = this->make(4, 30000, true);
    for (HashableString::Key key = 1; key <= 4; ++key) ASSERT_EQ(key, cache->put(key, text("s")));
    // Key 1 is the oldest; a put of a new key evicts it and the count stays 4.
    EXPECT_EQ(5u, cache->put(5, text("five")));
    EXPECT_EQ(4u, cache->size());
    EXPECT_EQ(nullptr, cache->get(1));
    EXPECT_TRUE(cache->contains(2));
}

TYPED_TEST(StringCacheTest, aHeldStringOutlivesItsEviction) {
    // With room for two, the puts of 3 and 4 push out both earlier keys. The held pointer must
    // then own a share of the string, because the cache no longer has it.
    auto cache = this->make(2, 30000, true);
    cache->put(1, text("kept alive"));
    util::IStringCache::StringPtr held = cache->get(1);
    cache->put(2, text("b"));
    cache->put(3, text("c"));
    cache->put(4, text("d"));
    EXPECT_EQ(nullptr, cache->get(1));
    ASSERT_NE(nullptr, held);
    EXPECT_EQ("kept alive", held->text());
}

TYPED_TEST(StringCacheTest, aCacheTurningOverFasterThanTheThresholdStopsAndRestartsCaching) {
    auto cache = this->make(2, 60, false);
    RecordingState state;
    cache->setCacheState(&state);
    cache->put(1, text("a"));
    cache->put(2, text("b"));
    // Full and younger than the threshold: a new string is refused.
    EXPECT_EQ(0u, cache->put(3, text("c")));
    EXPECT_EQ((std::vector<bool>{true}), state.changes);
    EXPECT_EQ(0u, cache->put(4, text("d")));
    // Refused until the oldest entry is older than the threshold; then caching
    // resumes and evicts.
    ASSERT_TRUE(testsupport::eventually([&] { return cache->put(5, text("e")) == 5u; }));
    // Exactly two changes are recorded, although key 4 and possibly several attempts with key 5
    // were refused in between: a refusal while already in the no-caching mode notifies nobody.
    EXPECT_EQ((std::vector<bool>{true, false}), state.changes);
    EXPECT_TRUE(cache->contains(5));
    EXPECT_EQ(2u, cache->size());
}

TYPED_TEST(StringCacheTest, selfMonitoringSeesAcceptedAndRefusedPutsAndResolutionHits) {
    // Declared before the cache, so it is destroyed after the cache that holds a pointer to it.
    agent::module::SelfMonitoring selfMonitoring;
    auto cache = this->make(2, 60000, false, &selfMonitoring);
    cache->put(1, text("abc"));
    cache->put(1, text("abc"));  // already held: accepted again
    cache->put(2, text("hello"));
    EXPECT_EQ(0u, cache->put(3, text("refused")));  // full and young: the no-caching mode
    EXPECT_EQ(0u, cache->put(0, text("no key")));   // neither accepted nor refused
    EXPECT_EQ(3u, cache->resolve({1, 99, 2}).size());

    // The repeated put of key 1 is sampled again: 3 + 3 + 5 gives the sum 11 from three samples,
    // with 5 as the maximum. The refused text and the one with key 0 add nothing.
    const auto size = selfMonitoring.getValue("agent.cachedstrings.string.size").snapshot();
    EXPECT_EQ(3u, size.count);
    EXPECT_EQ(11u, size.sum);
    EXPECT_EQ(5u, size.max);
    EXPECT_EQ(3u, selfMonitoring.getValue("agent.cachedstrings.putcached.count").snapshot().sum);
    EXPECT_EQ(3u, selfMonitoring.getValue("agent.cachedstrings.age.ms").snapshot().count);
    EXPECT_EQ(1u, selfMonitoring.getValue("agent.cachedstrings.putuncached.count").snapshot().count);
    // Each requested id gives one sample, 100 for a hit and 0 for a miss. Ids 1, 99 and 2 give 100
    // + 0 + 100, so the sum is 200, the count 3 and the minimum 0.
    const auto hits = selfMonitoring.getValueByKey("agent.cachedstrings.resolution.hit.percent").snapshot();
    EXPECT_EQ(3.0, hits.count);
    EXPECT_EQ(200.0, hits.sum);
    EXPECT_EQ(0.0, hits.min);
}

TEST(CachedStringsTest, inTheNoCachingModeAPutOfACachedKeyStillReturnsTheKey) {
    // The fallback flag is never set in this registry, and the refusal of key 3 shows that an
    // unset flag leaves the fallback on.
    util::FlagRegistry flags;
    util::AprPool pool;
    agent::CachedStrings cache(nullptr, pool.get(), 2, 60000, nullptr, flags);
    cache.put(1, text("a"));
    cache.put(2, text("b"));
    EXPECT_EQ(0u, cache.put(3, text("c")));
    EXPECT_TRUE(cache.isNotCaching());
    EXPECT_EQ(1u, cache.put(1, text("a")));
}

TYPED_TEST(StringCacheTest, listenersSeeNewStringsOnceInOwnerOrderAndTheFirstOfAnOwnerStays) {
    auto cache = this->make(8, 30000, true);
    std::vector<std::string> calls;
    cache->addListener(20, [&](int64_t key, const util::IStringCache::StringPtr& s) {
        calls.push_back("20:" + std::to_string(key) + s->text());
    });
    cache->addListener(
        10, [&](int64_t key, const util::IStringCache::StringPtr&) { calls.push_back("10:" + std::to_string(key)); });
    cache->addListener(10, [&](int64_t, const util::IStringCache::StringPtr&) { calls.push_back("dropped"); });
    cache->put(3, text("x"));
    cache->put(3, text("x"));
    cache->removeListener(20);
    cache->put(4, text("y"));
    // Owner 10 comes first although 20 registered earlier, so the order follows the owner number.
    // The second put of key 3 notifies no one, and key 4 reaches only owner 10 because 20 was
    // removed.
    EXPECT_EQ((std::vector<std::string>{"10:3", "20:3x", "10:4"}), calls);
}

TYPED_TEST(StringCacheTest, resolutionKeepsRequestOrderAndAMissIsNull) {
    auto cache = this->make(8, 30000, true);
    cache->put(11, text("first"));
    cache->put(33, text("third"));
    const auto resolved = cache->resolve({11, 22, 33});
    ASSERT_EQ(3u, resolved.size());
    EXPECT_EQ("first", resolved[0]->text());
    EXPECT_EQ(nullptr, resolved[1]);
    EXPECT_EQ("third", resolved[2]->text());
}

// The answer to the server travels through the wire form: request order kept,
// a miss carries only its hash.
TYPED_TEST(StringCacheTest, aStringResponseKeepsRequestOrderAndAMissCarriesOnlyTheHash) {
    auto cache = this->make(8, 30000, true);
    cache->put(11, text("first"));
    // Built directly because text() can set neither another code page nor the truncation flag; 367
    // and true are expected back in the answer's third entry.
    cache->put(33, std::unique_ptr<const HashableString>(new HashableString("cut", 367, 33, true)));

    agent::communication::MessageAllocator allocator(1 << 20);
    Protocols__Messages__StringRequest request = PROTOCOLS__MESSAGES__STRING_REQUEST__INIT;
    uint64_t ids[] = {11, 22, 33};
    request.n_id = 3;
    request.id = ids;
    // Packing and unpacking gives a request whose memory comes from the allocator, unlike the
    // local one, whose id field points at a stack array.
    std::vector<uint8_t> wire(protobuf_c_message_get_packed_size(&request.base));
    protobuf_c_message_pack(&request.base, wire.data());
    ProtobufCMessage* content = protobuf_c_message_unpack(&protocols__messages__string_request__descriptor,
                                                          allocator.getProtobufCAllocator(), wire.size(), wire.data());
    ASSERT_NE(nullptr, content);
    Protocols__Dispatching__Message header = PROTOCOLS__DISPATCHING__MESSAGE__INIT;
    const agent::communication::BaseMessageContext context(content, allocator, &header);

    Protocols__Messages__StringResponse* built = cache->handleStringResolution(context, allocator);
    std::vector<uint8_t> answer(protobuf_c_message_get_packed_size(&built->base));
    protobuf_c_message_pack(&built->base, answer.data());
    // The built response is released through the allocator it was made with, after its bytes were
    // copied to answer. The copy unpacked below uses the default allocator, hence the null there
    // and in its own release.
    protobuf_c_message_free_unpacked(&built->base, allocator.getProtobufCAllocator());

    auto* response = protocols__messages__string_response__unpack(nullptr, answer.size(), answer.data());
    ASSERT_NE(nullptr, response);
    ASSERT_EQ(3u, response->n_message);
    const Protocols__Dispatching__String* first = response->message[0];
    EXPECT_EQ(11u, first->hash);
    EXPECT_EQ("first", std::string(reinterpret_cast<const char*>(first->value.data), first->value.len));
    // The flag is absent for an uncut string, not present with the value false.
    EXPECT_FALSE(first->has_truncated);
    const Protocols__Dispatching__String* miss = response->message[1];
    EXPECT_TRUE(miss->has_hash);
    EXPECT_EQ(22u, miss->hash);
    EXPECT_FALSE(miss->has_value);
    EXPECT_FALSE(miss->has_ccsid);
    EXPECT_FALSE(miss->has_truncated);
    const Protocols__Dispatching__String* third = response->message[2];
    EXPECT_EQ(33u, third->hash);
    EXPECT_EQ(367, third->ccsid);
    EXPECT_TRUE(third->has_truncated && third->truncated);
    protocols__messages__string_response__free_unpacked(response, nullptr);
}

// Readers hold what get hands out while a writer evicts it; run under ThreadSanitizer too.
TYPED_TEST(StringCacheTest, getAgainstEvictionIsSafe) {
    // Writing 256 keys into 64 places forces evictions in every round, while readers look up the
    // same keys.
    auto cache = this->make(64, 0, true);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> checked{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                for (HashableString::Key key = 1; key <= 256; ++key) {
                    util::IStringCache::StringPtr s = cache->get(key);
                    // The text is read after get has returned, when the writer may already have
                    // evicted the key; only the reference in s keeps it alive.
                    if (s != nullptr && s->text() == "v" + std::to_string(key)) checked.fetch_add(1);
                    (void)cache->contains(key + 1);
                }
                (void)cache->resolve({1, 2, 3, 4});
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        for (HashableString::Key key = 1; key <= 256; ++key) cache->put(key, text("v" + std::to_string(key)));
        EXPECT_LE(cache->size(), 64u);
    }
    // Must come before the joins, since the readers loop until they see it.
    stop.store(true);
    for (auto& reader : readers) reader.join();
    EXPECT_LE(cache->size(), 64u);
}

}  // namespace
