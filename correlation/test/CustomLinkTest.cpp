// Custom links: opaque tags with a hexadecimal string form, shared tag bytes
// and the typed tag that version 4 child links carry.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "correlation/linking/CustomLink.h"
#include "util/UnsupportedOperationException.h"

namespace {

using correlation::CustomLink;

// fromBlob answers null for missing bytes and for a length of zero or less, even when a positive
// length comes with a null pointer. Otherwise it returns a new link that the caller owns.
TEST(CustomLinkTest, NoBytesGiveNoLink) {
    const uint8_t tag[] = {0x41};
    EXPECT_EQ(nullptr, CustomLink::fromBlob(0, nullptr, 4));
    EXPECT_EQ(nullptr, CustomLink::fromBlob(0, tag, 0));
    EXPECT_EQ(nullptr, CustomLink::fromBlob(0, tag, -1));
    std::unique_ptr<CustomLink> one(CustomLink::fromBlob(0, tag, 1));
    ASSERT_NE(nullptr, one);
    EXPECT_EQ("41", one->formatString());
}

TEST(CustomLinkTest, FormsAndDescriptions) {
    const uint8_t tag[] = {0x00, 0xff, 0x10};
    std::unique_ptr<CustomLink> link(CustomLink::fromBlob(0, tag, 3));
    EXPECT_EQ(10, link->getVersion());
    // Each byte becomes two lowercase digits, so leading zeros stay: 0x00 gives 00 and the text is
    // twice as long as the tag.
    EXPECT_EQ("00ff10", link->formatString());
    EXPECT_EQ("CustomLink[GENERIC,00ff10]", link->describe());
    EXPECT_FALSE(link->hasServerId());
    try {
        // Callers must ask hasServerId first, because the getter throws instead of returning a
        // default.
        link->getServerId();
        ADD_FAILURE() << "no exception";
    } catch (const util::UnsupportedOperationException& e) {
        EXPECT_STREQ("CustomLink doesn't provide a server ID", e.what());
    }
    int32_t length = 0;
    // The caller owns the returned array and learns its size through the reference argument.
    std::unique_ptr<uint8_t[]> bytes(link->toBlob(length));
    ASSERT_EQ(3, length);
    EXPECT_EQ(0, std::memcmp(tag, bytes.get(), 3));

    const uint8_t ab[] = {0x41, 0x42};
    std::unique_ptr<CustomLink> mq(CustomLink::fromBlob(1, ab, 2));
    EXPECT_EQ("CustomLink[IBMMQ,4142]", mq->describe());
    // Only the low byte of the type is kept: 7 + 256 = 263 becomes 7. That type has no name of its
    // own, hence NOTYPE.
    std::unique_ptr<CustomLink> other(CustomLink::fromBlob(7 + 256, ab, 2));
    EXPECT_EQ("CustomLink[NOTYPE,4142]", other->describe());
    EXPECT_EQ(7, other->getCustomTagType());
    EXPECT_EQ(mq->getHash(), other->getHash());  // the hash covers the tag bytes only
}

TEST(CustomLinkTest, ClonesShareTheTagAndCopyTheLinkState) {
    const uint8_t ab[] = {0x41, 0x42};
    std::unique_ptr<CustomLink> link(CustomLink::fromBlob(1, ab, 2));
    // The handle has bits above the lower 32, so a clone that narrowed it would be noticed.
    link->setHandle(0x123400000005ull);
    link->setCreationTime(99);
    link->setOwned(true);
    const auto typed = link->getTypedCustomTag();
    // The typed form is one type byte, here 1, followed by the tag bytes. The explicit length 3
    // keeps the comparison independent of terminators.
    EXPECT_EQ(std::string("\x01\x41\x42", 3), *typed);
    // Compares the handles to the text, not the text: the typed tag is built once and then reused.
    EXPECT_EQ(typed, link->getTypedCustomTag());

    std::unique_ptr<correlation::Link> copy = link->clone();
    EXPECT_EQ(link->getCustomTag(), copy->getCustomTag());
    // The clone holds the same typed tag object as its source, not an equal copy.
    EXPECT_EQ(typed, copy->getTypedCustomTag());
    EXPECT_EQ(0x123400000005ull, copy->getHandle());
    EXPECT_EQ(99u, copy->getCreationTime());
    EXPECT_TRUE(copy->isOwned());
}

}  // namespace
