// The link table on its own: what a purge takes at the edges of the age limit
// and across the wrap of the coarse clock, and that the table owns its links.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "CorrelationFixture.h"
#include "correlation/LinkTable.h"

namespace {

// A link is purged if it is unowned and now - created, taken as unsigned 32-bit, is greater than
// the limit. An age equal to the limit is still kept.
TEST(LinkTable, aPurgeTakesTheUnownedLinksOlderThanTheLimitAlsoAcrossTheClocksWrap) {
    constexpr uint32_t LIMIT = 1000;
    // This lies 0x100 ticks before the 32-bit clock returns to 0. At now 0x10 the age is 0x110, or
    // 272, and the link stays. At now 1000 it is 1256, and the link goes.
    constexpr uint32_t WRAP = 0xFFFFFF00u;
    struct Case {
        const char* name;
        uint32_t created;
        uint32_t now;
        bool owned;
        bool purged;
    };
    const Case cases[] = {
        {"at the limit", 5000, 5000 + LIMIT, false, false},
        {"past the limit", 5000, 5001 + LIMIT, false, true},
        {"owned, past the limit", 5000, 9000 + LIMIT, true, false},
        {"young across the wrap", WRAP, 0x10, false, false},
        {"old across the wrap", WRAP, LIMIT, false, true},
    };
    for (const Case& c : cases) {
        // Declared before the table so that it outlives it: links still held are deleted by the
        // table's destructor and count themselves here.
        std::atomic<int> deleted{0};
        correlation::LinkTable table(16);
        std::unique_ptr<correlation::Link> link(new CountedLink(1, &deleted));
        link->setOwned(c.owned);
        const correlation::HLink handle = table.insert(std::move(link), c.created);
        ASSERT_NE(0u, handle) << c.name;
        EXPECT_EQ(c.purged ? 1u : 0u, table.purgeUnowned(c.now, LIMIT)) << c.name;
        EXPECT_EQ(c.purged ? 1 : 0, deleted.load()) << c.name;
        EXPECT_EQ(c.purged ? 0u : 1u, table.count()) << c.name;
    }
}

TEST(LinkTable, aTakenLinkIsTheCallersAndOwnedAndTheTableDeletesWhatItStillHolds) {
    std::atomic<int> deleted{0};
    // Lives outside the block so that the taken link survives the table's destruction.
    std::unique_ptr<correlation::Link> taken;
    {
        correlation::LinkTable table(16);
        const correlation::HLink first = table.insert(std::unique_ptr<correlation::Link>(new CountedLink(1, &deleted)), 0);
        table.insert(std::unique_ptr<correlation::Link>(new CountedLink(2, &deleted)), 0);
        // Taking removes the link from the table and marks it owned. The handle is dead from then
        // on, for take as well as for withLink.
        taken = table.take(first);
        ASSERT_TRUE(taken);
        EXPECT_TRUE(taken->isOwned());
        EXPECT_FALSE(table.take(first)) << "a handle names its link once";
        EXPECT_FALSE(table.withLink(first, [](correlation::Link&) {}));
        EXPECT_EQ(1u, table.count());
    }
    EXPECT_EQ(1, deleted.load()) << "the table's end deletes the link it held, not the taken one";
    taken.reset();
    EXPECT_EQ(2, deleted.load());
}

}  // namespace
