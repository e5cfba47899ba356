// Foreign links: received tags kept unchanged, as text or bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "correlation/linking/ForeignLink.h"
#include "util/Ccsid.h"
#include "util/UnsupportedOperationException.h"

namespace {

using correlation::ForeignLink;

TEST(ForeignLinkTest, EmptyInputGivesNoLink) {
    // The array holds a valid byte, so the last check below can be refused for its length alone.
    const uint8_t bytes[] = {1};
    EXPECT_EQ(nullptr, ForeignLink::fromString(nullptr, util::ccsid::CCSID_UTF8));
    EXPECT_EQ(nullptr, ForeignLink::fromString("", util::ccsid::CCSID_UTF8));
    // The text is fine here; the invalid CCSID alone is enough to give no link.
    EXPECT_EQ(nullptr, ForeignLink::fromString("abc", util::ccsid::CCSID_INVALID));
    EXPECT_EQ(nullptr, ForeignLink::fromBlob(nullptr, 1));
    EXPECT_EQ(nullptr, ForeignLink::fromBlob(bytes, 0));
}

TEST(ForeignLinkTest, BinaryAndTextTags) {
    // Expected hashes: CRC-32 of the tag bytes as Python's zlib.crc32 computes them.
    const uint8_t bytes[] = {0x00, 0xff};
    std::unique_ptr<ForeignLink> binary(ForeignLink::fromBlob(bytes, 2));
    EXPECT_EQ(11, binary->getVersion());
    EXPECT_TRUE(binary->isForeign());
    EXPECT_FALSE(binary->hasServerId());
    // A try block instead of EXPECT_THROW, because the message is compared as well.
    try {
        binary->getServerId();
        ADD_FAILURE() << "no exception";
    } catch (const util::UnsupportedOperationException& e) {
        EXPECT_STREQ("ForeignLink doesn't provide a server ID", e.what());
    }
    // A binary tag is shown as two lower-case hex digits a byte, so the leading zero byte stays
    // visible as 00. The CCSID reported belongs to these digits, not to the tag.
    EXPECT_EQ("00ff", binary->formatString());
    EXPECT_EQ(util::ccsid::CCSID_ASCII7, binary->getStringCcsid());
    EXPECT_EQ("ForeignLink[00ff]", binary->describe());
    EXPECT_EQ(0x6cdbfd72, binary->getHash());
    int32_t length = 0;
    std::unique_ptr<uint8_t[]> copy(binary->toBlob(length));
    ASSERT_EQ(2, length);
    EXPECT_EQ(0, std::memcmp(bytes, copy.get(), 2));

    std::unique_ptr<ForeignLink> text(ForeignLink::fromString("abc", util::ccsid::CCSID_UTF8));
    EXPECT_EQ("abc", text->formatString());
    EXPECT_EQ(util::ccsid::CCSID_UTF8, text->getStringCcsid());
    EXPECT_EQ(0x352441c2, text->getHash());
    // Reset first, so that the 3 below must come from toBlob. For a text tag it returns no bytes
    // but still sets the length, so a caller has to test the pointer and not the length.
    length = 0;
    EXPECT_EQ(nullptr, text->toBlob(length));
    EXPECT_EQ(3, length);
}

TEST(ForeignLinkTest, CloneCopiesTheLinkState) {
    std::unique_ptr<ForeignLink> link(ForeignLink::fromString("tag", util::ccsid::CCSID_UTF8));
    link->setHandle(42);
    link->setCreationTime(7);
    link->setOwned(true);
    // clone returns the base type, so the copied tag is checked through describe.
    std::unique_ptr<correlation::Link> copy = link->clone();
    EXPECT_EQ(42u, copy->getHandle());
    EXPECT_EQ(7u, copy->getCreationTime());
    EXPECT_TRUE(copy->isOwned());
    EXPECT_EQ("ForeignLink[tag]", copy->describe());
}

}  // namespace
