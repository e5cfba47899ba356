/*
 * Checks how the legacy byte array sizes its buffer: exact requests, growth in steps, and the
 * state left after a failed growth. The failure case runs in a helper process whose first output
 * line is compared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "testsupport/ChildProcess.h"
#include "util/Allocation.h"
#include "util/ByteArray.h"

TEST(LegacyByteArrayTest, capacityRules) {
    util::ByteArray empty(nullptr, 0);
    EXPECT_EQ(nullptr, empty.getData());
    empty.ensureCapacity(0, true, false);
    EXPECT_EQ(0u, empty.getCapacity());
    // Only the last flag differs from the call above, and it turns a request for zero bytes into a
    // real one-byte buffer.
    empty.ensureCapacity(0, true, true);
    EXPECT_EQ(1u, empty.getCapacity());
    EXPECT_NE(nullptr, empty.getData());

    const unsigned char bytes[] = "0123456789";
    util::ByteArray array(bytes, 10, 16);
    EXPECT_EQ(0, std::memcmp(bytes, array.getData(), 10));
    EXPECT_EQ(16u, array.getCapacity());  // the larger of 10 and 0 + 16
}

TEST(LegacyByteArrayTest, growthStep) {
    const unsigned char bytes[] = "0123456789";
    util::ByteArray array(bytes, 10, 16);
    array.ensureCapacity(10, true, true);
    EXPECT_EQ(10u, array.getCapacity());
    array.ensureCapacity(12, false, false);
    // The step of 16 wins over the request: 10 + 16 = 26 is more than 12.
    EXPECT_EQ(26u, array.getCapacity());
    array.ensureCapacity(12, false, false);
    EXPECT_EQ(26u, array.getCapacity());
    // Shrinks back to 10, so the next growth starts from 10 and not from 26.
    array.ensureCapacity(10, true, true);
    array.ensureCapacity(40, false, false);
    EXPECT_EQ(40u, array.getCapacity());  // 40 beats 10 + 16
    array.ensureCapacity(41, false, false);
    EXPECT_EQ(56u, array.getCapacity());  // 26 + 16 beats 40
    array.ensureCapacity(100, false, false);
    EXPECT_EQ(100u, array.getCapacity());
    EXPECT_EQ(10u, array.getLength());
    EXPECT_EQ(0, std::memcmp(bytes, array.getData(), 10));
}

TEST(LegacyByteArrayTest, failedGrowthLeavesTheArrayEmpty) {
    const testsupport::ChildResult helper = testsupport::runShell(testsupport::helperPath("ByteArrayReallocHelper"));
    // Keeps the first line with its newline. Without one, npos + 1 wraps to 0, the line is empty
    // and the comparison fails.
    const std::string line = helper.output.substr(0, helper.output.find('\n') + 1);
    if (line == "skip\n") GTEST_SKIP() << "not measurable under a sanitizer";
    EXPECT_EQ("bad_alloc data=null capacity=0 length=0\n", line);
}

TEST(LegacyByteArrayTest, allocationFunctionsThrow) {
    void* block = util::xmalloc(16);
    block = util::realloc(block, 64);
    std::free(block);
    block = util::calloc(4, 4);
    // Index 15 is the last of the 4 * 4 bytes.
    EXPECT_EQ(0, static_cast<unsigned char*>(block)[15]);
    std::free(block);
}
