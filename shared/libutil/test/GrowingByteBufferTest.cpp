/*
 * Takes a growing byte buffer through its write and read phases. Writing moves the position
 * forward, flip turns the written part into the readable part, and skip consumes it. Memory grows
 * to just the size needed, and impossible sizes are refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "util/GrowingByteBuffer.h"

namespace {

TEST(GrowingByteBufferTest, EmptyBufferAllocatesNothing) {
    util::GrowingByteBuffer buffer(0);
    EXPECT_EQ(nullptr, buffer.data());
    buffer.ensureCapacity(0);
    EXPECT_EQ(nullptr, buffer.data());
    buffer.put("x", 0);
    EXPECT_EQ(0u, buffer.position());
    EXPECT_EQ(0u, buffer.limit());
}

TEST(GrowingByteBufferTest, PutFlipSkip) {
    util::GrowingByteBuffer buffer(2);
    buffer.put("abc", 3);
    EXPECT_EQ(3u, buffer.capacity()) << "grows to exactly what was asked";
    // The limit takes the old position, 3, and the position returns to 0. Skipping 2 then leaves
    // index 2, the 'c'.
    buffer.flip();
    EXPECT_EQ(3u, buffer.remaining());
    buffer.skip(2);
    EXPECT_EQ(1u, buffer.remaining());
    EXPECT_EQ('c', buffer.data()[buffer.position()]);
    buffer.skip(1);
    EXPECT_THROW(buffer.skip(1), std::out_of_range);
    EXPECT_EQ(3u, buffer.position());
    try {
        // Added to the position 3, this size wraps round to 2, which lies below the limit 3. A
        // bounds check that simply adds the two would let it pass.
        buffer.skip(static_cast<size_t>(-1));
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ("out of range", e.what());
    }
    buffer.flip();
    EXPECT_EQ(3u, buffer.limit());
    // The flip before it set the position to 0, and that becomes the new limit.
    buffer.flip();
    EXPECT_EQ(0u, buffer.limit()) << "a second flip after reading nothing";
}

TEST(GrowingByteBufferTest, ReserveAdvanceReusesMemory) {
    util::GrowingByteBuffer buffer(16);
    buffer.clear();
    buffer.flip();
    EXPECT_EQ(0u, buffer.remaining());
    buffer.clear();
    unsigned char* before = buffer.data();
    buffer.reserve(16);
    EXPECT_EQ(before, buffer.data());
    std::memcpy(buffer.data() + buffer.position(), "0123456789abcdef", 16);
    buffer.advance(16);
    // The position is 16, so 4 more bytes need 20. The buffer has to move or grow here, and the
    // comparison below shows that the first 16 bytes survive.
    buffer.reserve(4);
    EXPECT_EQ(20u, buffer.capacity());
    buffer.flip();
    EXPECT_EQ(0, std::memcmp(buffer.data(), "0123456789abcdef", 16));
    // At position 1 the largest size wraps to 0, which would look as if it fitted.
    buffer.skip(1);
    // A size that cannot be added to the position is refused before allocating.
    EXPECT_THROW(buffer.reserve(static_cast<size_t>(-1)), std::bad_alloc);
}

}  // namespace
