/*
 * Checks who deletes the values held in a thread-local slot. Counted adds to a shared atomic
 * counter in its destructor, so each test resets the counter, lets a thread or the slot itself
 * end, and then reads how many values were deleted.
 */
#include "util/AprThreadLocal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "util/AprPool.h"

namespace {

std::atomic<int> destroyedValues{0};

struct Counted {
    explicit Counted(int v) : value(v) {}
    ~Counted() { destroyedValues.fetch_add(1); }
    int value;
};

TEST(AprThreadLocal, eachThreadSeesItsOwnValueAndItsValueIsDeletedWhenItEnds) {
    destroyedValues = 0;
    util::AprPool pool;
    util::AprThreadLocal<Counted> slot(pool.get());
    EXPECT_EQ(nullptr, slot.get());
    ASSERT_TRUE(slot.set(new Counted(1)));

    std::thread other([&slot] {
        EXPECT_EQ(nullptr, slot.get());
        ASSERT_TRUE(slot.set(new Counted(2)));
        EXPECT_EQ(2, slot.get()->value);
    });
    other.join();
    EXPECT_EQ(1, destroyedValues.load()) << "the ended thread's value is deleted by the key's destructor";
    // The count of 1 belongs to the other thread's value; this thread's value must still be alive.
    EXPECT_EQ(1, slot.get()->value);
}

TEST(AprThreadLocal, destructionDeletesTheCallingThreadsValue) {
    destroyedValues = 0;
    util::AprPool pool;
    {
        util::AprThreadLocal<Counted> slot(pool.get());
        ASSERT_TRUE(slot.set(new Counted(3)));
    }
    EXPECT_EQ(1, destroyedValues.load());
}

}  // namespace
