/*
 * Checks the dimension set that names a metric series, from filling it to sending it. Values go in
 * as text or as numbers turned into hex, the first one under a key stays, and comparison and text
 * output depend on the content and not on the order of insertion. The last test turns one entry
 * into a protobuf-c message, reads it back with the C++ library and repeats the build with tight
 * memory budgets to see that a failure leaks nothing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "MetricsTestSupport.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/OutOfMessageBuffersException.h"
#include "agent/metrics/Dimensions.h"
#include "agent/metrics/WellKnownDimension.h"
#include "protocols/messages/timeseries.pb-c.h"
#include "protocols/messages/timeseries.pb.h"

namespace {

using agent::metrics::Dimensions;

TEST(DimensionsTest, addKeepsTheFirstValueAndWellKnownKeysAreWrittenInHex) {
    struct Case {
        int wellKnown;
        std::uint64_t value;
        std::string key;
        std::string text;
    };
    // The text is uppercase hex without prefix or leading zeros, so 0x1A2B gives "1A2B" and 10
    // gives "A". The numbers 9 and -1 have no key name; their values are stored under the empty
    // key instead of being refused.
    const Case cases[] = {
        {agent::metrics::PID, 0x1A2B, "qj_pid", "1A2B"},
        {agent::metrics::HOST, 1, "qj_host", "1"},
        {agent::metrics::PGI, 2, "qj_pgi", "2"},
        {agent::metrics::NIC, 3, "qj_nic", "3"},
        {agent::metrics::DISK, 4, "qj_disk", "4"},
        {agent::metrics::SERVER, 5, "qj_server", "5"},
        {agent::metrics::AZ, 6, "qj_az", "6"},
        {agent::metrics::HV_DISK, 7, "qj_hv_disk", "7"},
        {agent::metrics::GEOLOC, 8, "qj_geoloc", "8"},
        {9, 10, "", "A"},
        {-1, 11, "", "B"},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(agent::metrics::dimensionKeyName(entry.wellKnown), entry.key);
        // A new set per case, because 9 and -1 share the empty key and the second would otherwise
        // be rejected as a duplicate.
        Dimensions dimensions;
        EXPECT_TRUE(dimensions.addWellKnown(entry.wellKnown, entry.value));
        const agent::metrics::DimensionValue* stored = dimensions.find(entry.key);
        // Fatal, since the next lines dereference the pointer.
        ASSERT_NE(stored, nullptr) << entry.key;
        EXPECT_EQ(stored->value, entry.text);
        EXPECT_EQ(stored->codePage, 367);
    }
    Dimensions dimensions;
    // A refused add changes nothing: after two more attempts, one by text and one by number, both
    // the value and the code page are those of the first call.
    EXPECT_TRUE(dimensions.add("k", "first", 1208));
    EXPECT_FALSE(dimensions.add("k", "second", 367));
    EXPECT_FALSE(dimensions.addHex("k", 5));
    EXPECT_EQ(dimensions.size(), 1u);
    EXPECT_EQ(dimensions.find("k")->value, "first");
    EXPECT_EQ(dimensions.find("k")->codePage, 1208);
}

TEST(DimensionsTest, hexAndTextForms) {
    // Zero still needs one digit. The value with only the top bit set checks that the number is
    // treated as unsigned, and the largest one fills all 16 digits.
    const std::pair<std::uint64_t, std::string> hex[] = {{0, "0"},
                                                         {10, "A"},
                                                         {0x1A2B, "1A2B"},
                                                         {0x8000000000000000ULL, "8000000000000000"},
                                                         {0xFFFFFFFFFFFFFFFFULL, "FFFFFFFFFFFFFFFF"}};
    for (const auto& entry : hex) EXPECT_EQ(agent::metrics::toHex(entry.first), entry.second);

    Dimensions dimensions;
    EXPECT_EQ(dimensions.toString(), "[]");
    ASSERT_TRUE(dimensions.add("k", "v", 367));
    EXPECT_EQ(dimensions.toString(), "[ { 'k', { 'v', 367 }} ]");
    // Added after k but printed before it, because the output follows key order.
    ASSERT_TRUE(dimensions.add("a", "w", 1208));
    EXPECT_EQ(dimensions.toString(), "[ { 'a', { 'w', 1208 }}, { 'k', { 'v', 367 }} ]");
}

TEST(DimensionsTest, orderCountsEntriesFirstAndIgnoresTheOrderOfInsertion) {
    Dimensions one;
    // One entry with the largest strings and code page still ranks below two small entries, so the
    // size is compared before any content.
    ASSERT_TRUE(one.add("zzz", "zzz", 65535));
    Dimensions two;
    ASSERT_TRUE(two.add("a", "a", 1));
    ASSERT_TRUE(two.add("b", "b", 1));
    EXPECT_LT(one.compare(two), 0);
    EXPECT_GT(two.compare(one), 0);
    EXPECT_EQ(Dimensions().compare(Dimensions()), 0);

    const Dimensions copy(two);
    EXPECT_EQ(copy.compare(two), 0);
    // Equal sets filled in another order name the same series.
    Dimensions reversed;
    ASSERT_TRUE(reversed.add("b", "b", 1));
    ASSERT_TRUE(reversed.add("a", "a", 1));
    EXPECT_EQ(reversed.compare(two), 0);

    // Each case after the first differs from the base in a single field. The result must be
    // exactly -1, 0 or 1, not just a sign: x against y gives -1, and code page 367 against 366
    // gives 1.
    struct Case {
        const char* key;
        const char* value;
        std::uint16_t codePage;
        int expected;  // of {x, "m", 367} against the case
    };
    const Case cases[] = {{"x", "m", 367, 0}, {"y", "m", 367, -1}, {"w", "m", 367, 1}, {"x", "n", 367, -1},
                          {"x", "l", 367, 1}, {"x", "m", 368, -1}, {"x", "m", 366, 1}};
    Dimensions base;
    ASSERT_TRUE(base.add("x", "m", 367));
    for (const Case& entry : cases) {
        Dimensions other;
        ASSERT_TRUE(other.add(entry.key, entry.value, entry.codePage));
        EXPECT_EQ(base.compare(other), entry.expected) << entry.key << " " << entry.value << " " << entry.codePage;
    }
}

TEST(DimensionsTest, theDimensionMessageCarriesTheKeyInAsciiAndTheValueInItsCodePage) {
    agent::communication::MessageAllocator allocator(1 << 16);
    Dimensions dimensions;
    // The 1208 applies to the value alone; the key is expected back with 367. The two bytes after
    // "caf" form one UTF-8 character and have to come through unchanged.
    ASSERT_TRUE(dimensions.add("poolname", "caf\xc3\xa9", 1208));
    // The base member is the generic protobuf-c header, the form in which the message can be
    // handed to the decoding helper, which also releases it.
    ProtobufCMessage* message = &agent::metrics::createDimensionMessage(*dimensions.begin(), allocator)->base;
    const auto decoded = agenttest::decodeAndFree<protocols::messages::timeseries::Dimension>(message);
    EXPECT_EQ(decoded.key().ccsid(), 367);
    EXPECT_EQ(decoded.key().value(), "poolname");
    EXPECT_EQ(decoded.value().ccsid(), 1208);
    EXPECT_EQ(decoded.value().value(), "caf\xc3\xa9");
    EXPECT_EQ(allocator.getUsedBytes(), 0u);

    // Whatever the budget, a failure leaves nothing allocated.
    bool failed = false;
    // Budgets 0, 8 and so on to 248 make the allocation fail at differing points. The used bytes
    // are checked after both outcomes, and the flag below ensures that at least one budget really
    // was too small.
    for (std::uint64_t budget = 0; budget < 256; budget += 8) {
        agent::communication::MessageAllocator small(budget);
        try {
            agent::communication::MessageAllocator::freeUnpacked(
                &agent::metrics::createDimensionMessage(*dimensions.begin(), small)->base);
        } catch (const agent::communication::OutOfMessageBuffersException&) {
            failed = true;
        }
        EXPECT_EQ(small.getUsedBytes(), 0u) << budget;
    }
    EXPECT_TRUE(failed);
}

}  // namespace
