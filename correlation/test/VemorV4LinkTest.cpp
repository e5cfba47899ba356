// Version 4 links: the checksummed custom-tag payload in text and byte form,
// the parsing errors of received payloads, and the tag passed on to child links.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "correlation/linking/CustomLink.h"
#include "correlation/linking/VemorLink.h"
#include "correlation/linking/VemorV4Link.h"
#include "util/HashBytes.h"
#include "util/IllegalArgumentException.h"

namespace {

using correlation::VemorV4Link;

constexpr int32_t kV4Tenant = 5;
constexpr int32_t kV4Cluster = 4;
// Read as tag 1, server 2, agent 3, cluster 4 and tenant 5; the last two match the constants
// above, so links created here parse again.
const correlation::LinkProperties kProperties{1, 2, 3, 4, 5};

// MurmurHash64A written out here, independent of the agent's hash, for the payload checksums.
uint64_t murmur64a(const void* key, size_t length, uint64_t seed) {
    const uint64_t m = 0xc6a4a7935bd1e995ull;
    const int r = 47;
    uint64_t h = seed ^ (length * m);
    const auto* data = static_cast<const uint8_t*>(key);
    // End of the whole 8-byte blocks; the up to seven bytes after it are handled by the switch.
    const uint8_t* end = data + (length / 8) * 8;
    for (; data != end; data += 8) {
        uint64_t k;
        // Copying avoids an unaligned read, as the tests also hash from the middle of a buffer.
        // The block is taken in the byte order of the host.
        std::memcpy(&k, data, 8);
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    // The loop has left data at the first remaining byte. Cases fall through from the highest byte
    // to the lowest, and the multiplication happens only if there was a remainder: for 9 bytes,
    // one block and then case 1.
    switch (length & 7) {
        case 7:
            h ^= uint64_t(data[6]) << 48;
            [[fallthrough]];
        case 6:
            h ^= uint64_t(data[5]) << 40;
            [[fallthrough]];
        case 5:
            h ^= uint64_t(data[4]) << 32;
            [[fallthrough]];
        case 4:
            h ^= uint64_t(data[3]) << 24;
            [[fallthrough]];
        case 3:
            h ^= uint64_t(data[2]) << 16;
            [[fallthrough]];
        case 2:
            h ^= uint64_t(data[1]) << 8;
            [[fallthrough]];
        case 1:
            h ^= uint64_t(data[0]);
            h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

// The tag is inherited from a custom parent link of type 1 with bytes 0x41 0x42, so it reads 01 41
// 42. The parent is destroyed on return, so the link must not depend on it afterwards.
std::unique_ptr<VemorV4Link> exampleLink() {
    const uint8_t tag[] = {0x41, 0x42};
    std::unique_ptr<correlation::CustomLink> parent(correlation::CustomLink::fromBlob(1, tag, 2));
    return std::unique_ptr<VemorV4Link>(VemorV4Link::createOutgoing(kProperties, 6, 7, parent.get()));
}

TEST(VemorV4LinkTest, ExampleFormsByteForByte) {
    const auto link = exampleLink();
    EXPECT_EQ("FW4;4;2;3;1;6;5;7;03a8;1h014142", link->formatString());
    // The text checksum is the low 16 bits of the hash over everything after the four hex digits,
    // including the separator: the nine characters ";1h014142".
    EXPECT_EQ(static_cast<uint16_t>(murmur64a(";1h014142", 9, 0xe17a1465)), 0x03a8);

    int32_t length = 0;
    std::unique_ptr<uint8_t[]> bytes(link->toBlob(length));
    // Eight big-endian words come first, ending with tenant 5 and path info 7. Then follow two
    // checksum bytes and five payload bytes, the last three being the tag: 32 + 2 + 5 = 39.
    const std::vector<uint8_t> expected = {0, 0, 0, 4, 0, 0, 0,    3,    0,    0,    0,    1,    0,
                                           0, 0, 6, 0, 0, 0, 2,    0,    0,    0,    4,    0,    0,
                                           0, 5, 0, 0, 0, 7, 0x77, 0xac, 0x02, 0x06, 0x01, 0x41, 0x42};
    ASSERT_EQ(39, length);
    EXPECT_EQ(expected, std::vector<uint8_t>(bytes.get(), bytes.get() + length));
    // The byte form has its own checksum, taken over the five bytes that start at 34, after the
    // record and the checksum itself.
    EXPECT_EQ(static_cast<uint16_t>(murmur64a(bytes.get() + 34, 5, 0xe17a1465)), 0x77ac);

    std::unique_ptr<VemorV4Link> parsedLinks[] = {
        VemorV4Link::fromString(kV4Tenant, kV4Cluster, "FW4;4;2;3;1;6;5;7;03a8;1h014142"),
        VemorV4Link::fromBlob(kV4Tenant, kV4Cluster, bytes.get(), length)};
    for (const std::unique_ptr<VemorV4Link>& owned : parsedLinks) {
        ASSERT_NE(nullptr, owned);
        EXPECT_EQ(nullptr, owned->getParsingError());
        ASSERT_TRUE(owned->getCustomTag());
        EXPECT_EQ(std::string("\x01\x41\x42", 3), *owned->getCustomTag());
        EXPECT_EQ(7, owned->getPathInfo());
        EXPECT_EQ(link->getHash(), owned->getHash());
    }
    std::unique_ptr<VemorV4Link> typed(
        VemorV4Link::fromString(kV4Tenant, kV4Cluster, "FW4;4;2;3;1;6;5;7;03a8;1h014142", 0));
    // The extra argument 0 is put in front of the tag as a type byte. The expected string needs
    // its explicit length because it starts with a zero byte.
    EXPECT_EQ(std::string("\x00\x01\x41\x42", 4), *typed->getCustomTag());
}

TEST(VemorV4LinkTest, PayloadProblemsBecomeParsingErrors) {
    // Leaving the payload out altogether is valid: no tag, but no error either.
    std::unique_ptr<VemorV4Link> plain(VemorV4Link::fromString(kV4Tenant, kV4Cluster, "FW4;4;2;3;1;6;5;7"));
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(nullptr, plain->getParsingError());
    EXPECT_FALSE(plain->getCustomTag());
    EXPECT_EQ("FW4;4;2;3;1;6;5;7", plain->formatString());

    // A lone extra field, an empty payload and a checksum off by one (03a9 for 03a8). The link's
    // own fields are still good, so the link is returned without a tag and with an error text.
    for (const char* text : {"FW4;4;2;3;1;6;5;7;8", "FW4;4;2;3;1;6;5;7;", "FW4;4;2;3;1;6;5;7;03a9;1h014142"}) {
        SCOPED_TRACE(text);
        std::unique_ptr<VemorV4Link> link(VemorV4Link::fromString(kV4Tenant, kV4Cluster, text));
        ASSERT_NE(nullptr, link);
        EXPECT_NE(nullptr, link->getParsingError());
        EXPECT_FALSE(link->getCustomTag());
    }
    try {
        // A missing fixed field is different from a bad payload: there is no usable link, so
        // parsing throws.
        VemorV4Link::fromString(kV4Tenant, kV4Cluster, "FW4;4;2;3;1;6;5");
        ADD_FAILURE() << "no exception";
    } catch (const util::IllegalArgumentException& e) {
        EXPECT_EQ("CorvalineV4Link(string) Unexpected number of arguments, at least 7 expected. Link(FW4;4;2;3;1;6;5)",
                  e.getMessage());
    }
    EXPECT_EQ(nullptr, VemorV4Link::fromString(kV4Tenant, 9, "FW4;4;2;3;1;6;5;7"));
    EXPECT_EQ(nullptr, VemorV4Link::fromString(kV4Tenant, kV4Cluster, "FW3;4;2;3;1;6;5;7"));
}

// A tag of fewer than 2 bytes has no type and tag bytes: refused, the link kept.
TEST(VemorV4LinkTest, ShortCustomTagsAreRefused) {
    std::string text = "FW4;4;2;3;1;6;5;7;";
    const std::string entry = ";1h01";
    char checksum[5];
    // The checksum has to be right, or parsing would stop at it before the tag length is looked
    // at. %04x keeps leading zeros, and the five bytes hold four digits and the terminator.
    std::snprintf(checksum, sizeof checksum, "%04x",
                  static_cast<unsigned>(static_cast<uint16_t>(murmur64a(entry.data(), entry.size(), 0xe17a1465))));
    text += std::string(checksum) + entry;
    std::unique_ptr<VemorV4Link> link(VemorV4Link::fromString(kV4Tenant, kV4Cluster, text.c_str()));
    ASSERT_NE(nullptr, link);
    EXPECT_FALSE(link->getCustomTag());
    EXPECT_STREQ("CorvalineV4Link custom tag too short: 1 bytes", link->getParsingError());
    // With a type put in front, one tag byte is enough.
    std::unique_ptr<VemorV4Link> typed(VemorV4Link::fromString(kV4Tenant, kV4Cluster, text.c_str(), 1));
    ASSERT_TRUE(typed->getCustomTag());
    EXPECT_EQ(std::string("\x01\x01", 2), *typed->getCustomTag());
}

TEST(VemorV4LinkTest, ByteFormLimits) {
    int32_t length = 0;
    // The temporary link is gone after this statement; the buffer lives on because record owns it.
    std::unique_ptr<uint8_t[]> record(exampleLink()->toBlob(length));
    EXPECT_EQ(nullptr, VemorV4Link::fromBlob(kV4Tenant, kV4Cluster, record.get(), 31));
    // The first 32 bytes are a complete link without a payload, while one byte less gives null.
    std::unique_ptr<VemorV4Link> bare(VemorV4Link::fromBlob(kV4Tenant, kV4Cluster, record.get(), 32));
    ASSERT_NE(nullptr, bare);
    EXPECT_FALSE(bare->getCustomTag());

    std::vector<uint8_t> large(record.get(), record.get() + 32);
    // One byte over the limit of 16384. Only the bytes after the 32-byte record count towards it,
    // and the link itself is still returned.
    large.resize(32 + 16385, 0);
    std::unique_ptr<VemorV4Link> tooLarge(
        VemorV4Link::fromBlob(kV4Tenant, kV4Cluster, large.data(), static_cast<int32_t>(large.size())));
    ASSERT_NE(nullptr, tooLarge);
    EXPECT_STREQ("CorvalineV4Link(binary) too large: 16385 bytes, but max is 16384", tooLarge->getParsingError());
}

TEST(VemorV4LinkTest, ChildLinksTakeTheTagAndClonesDropTheError) {
    std::unique_ptr<VemorV4Link> parent(
        VemorV4Link::fromString(kV4Tenant, kV4Cluster, "FW4;4;2;3;1;6;5;7;03a8;1h014142"));
    std::unique_ptr<VemorV4Link> child(VemorV4Link::createOutgoing(kProperties, 9, 7, parent.get()));
    EXPECT_EQ(parent->getCustomTag(), child->getCustomTag());
    std::unique_ptr<correlation::VemorLink> v2(correlation::VemorLink::createOutgoing(kProperties, 6));
    // A version 2 parent has no custom tag to pass on, so the child has none.
    std::unique_ptr<VemorV4Link> none(VemorV4Link::createOutgoing(kProperties, 9, 7, v2.get()));
    EXPECT_FALSE(none->getCustomTag());

    std::unique_ptr<VemorV4Link> failed(VemorV4Link::fromString(kV4Tenant, kV4Cluster, "FW4;4;2;3;1;6;5;7;8"));
    // The source text ends in a lone "8", which leaves a parsing error on the link; the clone
    // starts without it.
    std::unique_ptr<correlation::Link> copy = failed->clone();
    EXPECT_EQ(nullptr, copy->getParsingError());
}

}  // namespace
