/*
 * Checks the stores that hold the correlation engine's attachments and similar objects, from
 * handle lookup to limits. A slot table turns object pointers into 64-bit handles and must reject
 * a handle once its object is gone. A recycling pool lends objects up to a capacity, tracks those
 * lent out in a counter owned by the caller, and keeps some of the returned ones for reuse. The
 * attachment pool builds objects by kind id under a limit, counting them in the shared state, and
 * a set of handed-out addresses decides which raw pointers are accepted back.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "correlation/AttachmentPool.h"
#include "correlation/SharedCorrelationState.h"
#include "correlation/detail/Attachment.h"
#include "correlation/detail/PoolShortageException.h"
#include "correlation/detail/RecyclingPool.h"
#include "correlation/detail/SlotTable.h"
#include "util/IllegalArgumentException.h"

namespace {

// The handle starts at 0, so a test that writes 7 into it can tell an object still in its used
// state from one the pool has made fresh.
struct Item {
    void setHandle(uint64_t h) { handle = h; }
    uint64_t handle = 0;
};

TEST(SlotTable, growsFromInlineSlotsAndKeepsOldHandlesValid) {
    correlation::SlotTable<Item> table(256);
    std::vector<Item> items(600);
    std::vector<uint64_t> handles;
    for (Item& item : items) {
        const uint64_t handle = table.insert(&item);
        // 0 is kept free to mean "no handle", so a successful insert must not return it.
        ASSERT_NE(0u, handle);
        handles.push_back(handle);
        if (handles.size() == 7) {
            EXPECT_EQ(256u, table.getCapacity()) << "filling the inline slots grows the table";
        }
    }
    // 600 objects fit neither 256 nor 512 slots, so the table ends at 1024.
    EXPECT_EQ(1024u, table.getCapacity());
    // Indexes and generations both start at 1 in a new table.
    EXPECT_EQ(1u, correlation::handleIndex(handles[0]));
    EXPECT_EQ(1u, correlation::handleGeneration(handles[0]));
    // Handles given out before each growth must still lead to their own object, as callers keep
    // them across it.
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(&items[i], table.find(handles[i]));

    EXPECT_EQ(&items[3], table.remove(handles[3]));
    EXPECT_EQ(nullptr, table.find(handles[3]));
    Item again;
    // The freed slot is taken again at once: same index, new generation. The generation alone
    // keeps the old handle from reaching the new object.
    const uint64_t reused = table.insert(&again);
    EXPECT_EQ(correlation::handleIndex(handles[3]), correlation::handleIndex(reused));
    EXPECT_EQ(nullptr, table.find(handles[3])) << "a stale generation finds nothing";
    EXPECT_EQ(&again, table.find(reused));
}

TEST(SlotTable, malformedHandlesFindNothing) {
    correlation::SlotTable<Item> table(256);
    Item item;
    const uint64_t handle = table.insert(&item);
    // The generation sits in the upper 32 bits of a handle and the index below it, so bad handles
    // can be put together from a real generation.
    const uint64_t generation = static_cast<uint64_t>(correlation::handleGeneration(handle)) << 32;
    // In order: no handle at all, index 0, a slot never filled, an index far beyond the 256 slots,
    // and the right index with a generation one too high.
    for (uint64_t bad :
         std::vector<uint64_t>{0, generation, generation | 8, generation | 0xFFFFFF, handle + (1ULL << 32)}) {
        EXPECT_EQ(nullptr, table.find(bad)) << std::hex << bad;
    }
}

TEST(SlotTable, aResetTableForgetsItsObjects) {
    correlation::SlotTable<Item> table(256);
    Item items[3];
    std::vector<uint64_t> handles;
    for (Item& item : items) handles.push_back(table.insert(&item));
    table.reset(256);
    // After the reset the next object gets index 1 again, the index handles[0] had. Were its
    // generation 1 again as well, the old handle would find the new object, so the sequence is
    // moved on before the insert.
    table.setSequence(100);
    Item fresh;
    const uint64_t handle = table.insert(&fresh);
    EXPECT_EQ(1u, correlation::handleIndex(handle));
    EXPECT_EQ(&fresh, table.find(handle));
    for (uint64_t old : handles) EXPECT_EQ(nullptr, table.find(old)) << std::hex << old;
    EXPECT_EQ(nullptr, table.find((static_cast<uint64_t>(correlation::handleGeneration(handles[2])) << 32) | 3));
    // The three objects from before the reset no longer count as live.
    EXPECT_EQ(1u, table.countLive());
}

TEST(RecyclingPool, aBatchGoesBackRecycledAndCountedKeepingOnlyTheBound) {
    uint32_t counter = 0;
    // The first argument caps the objects out at once, the last one the returned objects kept for
    // reuse. The counter belongs to the caller and must outlive its use by the pool.
    correlation::RecyclingPool<Item> pool(3, &counter, 4, 2);
    std::vector<Item*> batch{pool.take(), pool.take(), pool.take()};
    for (Item* item : batch) item->setHandle(7);
    int prepared = 0;
    // The callback runs on each object while it still has its used state; only then is it made
    // fresh, which the handle of 0 after the next take shows.
    pool.giveAll(batch, [&prepared](Item* item) {
        EXPECT_EQ(7u, item->handle) << "prepared before it is made fresh";
        ++prepared;
    });
    EXPECT_EQ(3, prepared);
    // All three are counted back, although only two are kept: the counter follows the objects lent
    // out, not those in memory.
    EXPECT_EQ(0u, counter);
    EXPECT_EQ(2u, pool.getKeptCount()) << "the one beyond the bound is freed";
    Item* again = pool.take();
    EXPECT_EQ(0u, again->handle);
    pool.giveAll({again}, [](Item*) {});
    EXPECT_EQ(0u, counter);

    // A failing preparation: those before it are back, the rest stay out.
    std::vector<Item*> second{pool.take(), pool.take(), pool.take()};
    // The callback fails on the second of three. The first is already returned, so the counter
    // drops from 3 to 2, and the other two still belong to the caller.
    EXPECT_THROW(pool.giveAll(second,
                              [&second](Item* item) {
                                  if (item == second[1]) throw std::runtime_error("fails");
                              }),
                 std::runtime_error);
    EXPECT_EQ(2u, counter);
    // The caller has to give back the rest by itself, or they would use up the pool's capacity for
    // good.
    pool.give(second[1]);
    pool.give(second[2]);
    EXPECT_EQ(0u, counter);
}

TEST(RecyclingPool, refusesAtCapacityAndReusesReleasedObjects) {
    uint32_t counter = 0;
    correlation::RecyclingPool<Item> pool(2, &counter, 4, 1);
    Item* first = pool.take();
    Item* second = pool.take();
    // The refused take is not counted: the counter stays at 2.
    EXPECT_THROW(pool.take(), correlation::PoolShortageException);
    EXPECT_EQ(2u, counter);
    pool.give(first);
    pool.give(second);
    EXPECT_EQ(0u, counter);
    EXPECT_EQ(1u, pool.getKeptCount()) << "only one released object is kept";
    Item* again = pool.take();
    // The first object returned filled the single place for kept ones and the second was freed, so
    // the same address comes out again.
    EXPECT_EQ(first, again);
    pool.give(again);
}

TEST(AttachmentPool, countsWithinTheLimitAndBuildsTheKindsOfTheTable) {
    correlation::SharedCorrelationState state(nullptr);
    correlation::AttachmentPool pool(2, &state);
    correlation::Attachment* client = pool.allocate(92);
    correlation::Attachment* server = pool.allocate(93);
    EXPECT_EQ(92, client->getId());
    EXPECT_EQ(93, server->getId());
    EXPECT_EQ(2u, state.getPoolSizes()->attachments);
    // Id 2 is a known kind, as the later allocation shows; it is the limit of 2 that refuses it
    // here.
    EXPECT_THROW(pool.allocate(2), correlation::PoolShortageException);
    pool.release(server);
    // Releasing null is allowed and leaves the count alone, so it goes from 2 to 1 through the
    // server attachment only.
    pool.release(nullptr);
    EXPECT_EQ(1u, state.getPoolSizes()->attachments);
    correlation::Attachment* third = pool.allocate(2);
    EXPECT_STREQ("AutosensorAttachment", third->getName());
    pool.release(client);
    pool.release(third);
}

TEST(AttachmentPool, unknownKindsAreRefusedAndALimitOfZeroRefusesEverything) {
    correlation::SharedCorrelationState state(nullptr);
    correlation::AttachmentPool pool(10, &state);
    for (int32_t id : {3, 104, -1}) {
        try {
            pool.allocate(id);
            FAIL() << id;
        } catch (const util::IllegalArgumentException& error) {
            // The id is printed unsigned: -1 reads as 4294967295 in the message.
            EXPECT_EQ("Can't allocate unknown attachment type: " + std::to_string(static_cast<uint32_t>(id)),
                      error.getMessage());
        }
    }
    // A refused kind must not use up a place under the limit.
    EXPECT_EQ(0u, state.getPoolSizes()->attachments);
    correlation::AttachmentPool empty(0, &state);
    // Id 3 is unknown too, yet the shortage is reported: the limit is checked before the kind.
    EXPECT_THROW(empty.allocate(3), correlation::PoolShortageException);
}

// An agent's own attachment for a kind.
class CustomAttachment : public correlation::Attachment {
public:
    bool isEntryOnly() const override { return false; }
    const char* getName() const override { return "Custom"; }
    correlation::ATTACHMENT_ID getId() const override { return 2; }
    void setField(correlation::ATTACHMENT_FIELD_ID id, const correlation::AttachmentValue&) override {
        // This attachment has no fields, so each id is refused, with the attachment itself passed
        // along for the error.
        throwInvalidFieldId(*this, id);
    }
    void fillProtostream(correlation::NodeMessageEncoder&) override {}
};

// Overrides the creation hook for one kind; limit, counting and release stay with the base pool.
class AutosensorPool : public correlation::AttachmentPool {
public:
    using AttachmentPool::AttachmentPool;
    // Null means "not mine": the base pool then builds the kind from its own table, as it does for
    // id 22 in the test below.
    correlation::Attachment* createCustom(correlation::ATTACHMENT_ID id) override {
        return id == 2 ? new CustomAttachment() : nullptr;
    }
};

TEST(AttachmentPool, aDerivedPoolServesItsKindsFirst) {
    correlation::SharedCorrelationState state(nullptr);
    AutosensorPool pool(10, &state);
    correlation::Attachment* custom = pool.allocate(2);
    correlation::Attachment* plain = pool.allocate(22);
    EXPECT_STREQ("Custom", custom->getName());
    EXPECT_STREQ("WebRequestAttachment", plain->getName());
    // Custom and built-in attachments count alike against the limit.
    EXPECT_EQ(2u, pool.getCount());
    pool.release(custom);
    pool.release(plain);
}

}  // namespace

#include "correlation/detail/DirectAttachments.h"

namespace {

TEST(DirectAttachments, onlyAddressesHandedOutAreAcceptedBack) {
    correlation::SharedCorrelationState state(nullptr);
    correlation::AttachmentPool pool(10, &state);
    correlation::Attachment* attachment = pool.allocate(22);
    correlation::DirectAttachments direct;
    const uintptr_t address = reinterpret_cast<uintptr_t>(attachment);
    EXPECT_EQ(nullptr, direct.find(address)) << "not handed out yet";
    ASSERT_TRUE(direct.add(attachment, nullptr));
    EXPECT_EQ(attachment, direct.find(address));
    EXPECT_EQ(nullptr, direct.find(address + 8)) << "any other address is refused";
    // The lookup compares addresses only, so a value that points to no object can be passed in
    // without a crash.
    EXPECT_EQ(nullptr, direct.find(0x1000)) << "without being read";
    // The address is forgotten before the pool takes the attachment back. In the reverse order a
    // lookup in between could return an attachment that is already released.
    direct.remove(attachment);
    EXPECT_EQ(nullptr, direct.find(address)) << "a released attachment is forgotten";
    pool.release(attachment);
}

}  // namespace
