/*
 * Checks that a store gives equal texts one id, numbers new texts from 0 in order of first
 * insertion, and reports a bad id or a full store through an assertion exception.
 */
#include <gtest/gtest.h>

#include "util/AssertionErrorException.h"
#include "util/StringStore.h"

namespace {

std::string messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const util::AssertionErrorException& e) {
        return e.getMessage();
    }
    return "no exception";
}

TEST(StringStoreTest, IdsInOrderOfFirstInsertion) {
    util::StringStore16 store;
    EXPECT_EQ(0, store.put("alpha"));
    EXPECT_EQ(0, store.put("alpha"));
    EXPECT_EQ(1, store.put("beta"));
    EXPECT_EQ(2, store.put(""));
    EXPECT_EQ(2, store.put(""));
    EXPECT_EQ("alpha", store.get(0));
    EXPECT_EQ("", store.get(2));
    EXPECT_EQ("id < strings.size()", messageOf([&] { store.get(3); }));
}

TEST(StringStoreTest, FullStoreRefusesNewTextsAndKeepsAnsweringStoredOnes) {
    util::StringStore16 store;
    for (int i = 0; i < 65535; ++i) ASSERT_EQ(i, store.put(std::to_string(i)));
    // The 65535 loop entries took ids 0 to 65534 and filled the store; this reference is read
    // again after the refused put, so it must stay valid.
    const std::string& last = store.get(65534);
    EXPECT_EQ("stringMap.size() < APR_UINT16_MAX", messageOf([&] { store.put("new"); }));
    EXPECT_EQ(17, store.put("17"));
    EXPECT_EQ(65534, store.put("65534"));
    EXPECT_EQ("65534", last);
    EXPECT_EQ("id < strings.size()", messageOf([&] { store.get(65535); }));
}

}  // namespace
