/*
 * Maps small scratch files and checks the size, the bytes and the errors thrown for files that
 * cannot be mapped.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "testsupport/ScratchDirectory.h"
#include "util/AprException.h"
#include "util/AprPool.h"
#include "util/file/MMap.h"

namespace {

TEST(MMapTest, MapsTheWholeFileWithOrWithoutAPool) {
    testsupport::ScratchDirectory scratch("kestrova-mmap");
    const std::string path = scratch.write("five", "12345");
    util::AprPool pool;
    // A null pool must work as well as a caller's pool, so the same checks run with both.
    for (apr_pool_t* given : {pool.get(), static_cast<apr_pool_t*>(nullptr)}) {
        util::file::MMap map(path, given);
        ASSERT_EQ(5u, map.getSize());
        // Compares by length, since the mapping promises no terminating zero.
        EXPECT_EQ(0, std::memcmp("12345", map.getData(), 5));
    }
}

TEST(MMapTest, EmptyAndMissingFilesThrow) {
    testsupport::ScratchDirectory scratch("kestrova-mmap");
    const std::string empty = scratch.write("empty", "");
    try {
        util::file::MMap map(empty, nullptr);
        FAIL() << "mapped an empty file";
    } catch (const util::AprException& e) {
        // An empty file is reported as an invalid argument, and the message has to name the path.
        EXPECT_EQ(APR_EINVAL, e.getStatus());
        EXPECT_NE(std::string::npos, e.getMessage().find(empty)) << e.getMessage();
    }
    try {
        util::file::MMap map(scratch.at("missing"), nullptr);
        FAIL() << "mapped a missing file";
    } catch (const util::AprException& e) {
        EXPECT_TRUE(APR_STATUS_IS_ENOENT(e.getStatus()));
    }
}

}  // namespace
