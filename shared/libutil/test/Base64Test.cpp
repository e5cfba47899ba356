#include "util/Base64.h"

#include <gtest/gtest.h>

#include "util/AssertionErrorException.h"

TEST(Base64Test, encodesTheRfc4648Examples) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}};
    for (const auto& example : cases) {
        EXPECT_EQ(util::Base64::encode(example.first), example.second) << example.first;
    }
    const unsigned char high[] = {0xff, 0xfe, 0x00};
    EXPECT_EQ(util::Base64::encode(high, high + 3), "//4A");
    EXPECT_THROW(util::Base64::encode(high + 1, high), util::AssertionErrorException);
}
