/*
 * Walks one owning pointer through its whole life and checks at each step what a reader gets from
 * load() and what the owner gets from get(). The two differ between taking an object and
 * publish(), and again after withdraw(). A counter raised by the object's destructor shows when
 * ownership really ended.
 */
#include <gtest/gtest.h>

#include <memory>

#include "util/PublishedPointer.h"

namespace {

// Counts its destructions, so that a test sees when the owner let go.
struct Tracked {
    explicit Tracked(int& destroyed) : destructions(destroyed) {}
    ~Tracked() { ++destructions; }
    int& destructions;
};

}  // namespace

TEST(PublishedPointerTest, readersSeeOnlyAPublishedObjectAndNeverOneThatIsGoing) {
    int destroyed = 0;
    util::PublishedPointer<Tracked> pointer;
    EXPECT_EQ(nullptr, pointer.load());
    EXPECT_FALSE(pointer);

    pointer = std::make_unique<Tracked>(destroyed);
    EXPECT_TRUE(pointer);
    EXPECT_EQ(nullptr, pointer.load()) << "taken, not yet published";
    pointer.publish();
    EXPECT_EQ(pointer.get(), pointer.load());

    // A replacement withdraws the old view before the old object goes.
    pointer = std::make_unique<Tracked>(destroyed);
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(nullptr, pointer.load());
    pointer.publish();

    pointer.withdraw();
    EXPECT_EQ(nullptr, pointer.load());
    EXPECT_NE(nullptr, pointer.get()) << "a withdrawn object stays with its owner";
    pointer.publish();

    // release() hands the object over undestroyed, so the count stays at 1 until the new owner
    // lets go.
    std::unique_ptr<Tracked> released(pointer.release());
    EXPECT_EQ(nullptr, pointer.load());
    EXPECT_FALSE(pointer);
    EXPECT_EQ(1, destroyed);
    released.reset();
    EXPECT_EQ(2, destroyed);

    pointer.reset(new Tracked(destroyed));
    pointer.publish();
    pointer.reset();
    EXPECT_EQ(3, destroyed);
    EXPECT_EQ(nullptr, pointer.load());
}
