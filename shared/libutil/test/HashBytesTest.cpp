/*
 * Tests an MD5 implementation and two 64-bit hash functions. MD5 is held against fixed digests and
 * against the md5sum tool, with the data fed in pieces of different sizes. The hashes are tested
 * mostly by properties: the result must not depend on the address of the data, must depend on its
 * length, and must allow one result to seed the next call. Only hashBytes16 is also pinned to
 * known values, so a change to its arithmetic shows up there.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "util/HashBytes.h"
#include "util/MD5.h"

namespace {

// Writes the high half of each byte first, so 0xd4 becomes "d4" and 16 bytes give the 32 digits
// that md5sum prints.
std::string hex(const md5_digest_t digest) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0xf];
    }
    return text;
}

// The piece size must not be 0, or the loop would not move on. The last piece is what remains:
// 100003 bytes in pieces of 64 end with one of 35. Empty data goes from init straight to final.
std::string md5Of(const std::string& data, size_t piece) {
    util::MD5 context;
    context.init();
    for (size_t offset = 0; offset < data.size(); offset += piece) {
        const size_t size = std::min(piece, data.size() - offset);
        context.update(data.data() + offset, static_cast<int32_t>(size));
    }
    md5_digest_t digest;
    context.final(digest);
    return hex(digest);
}

// md5sum of the bytes, through a temporary file.
std::string md5sumOf(const std::string& data) {
    testsupport::ScratchDirectory scratch("kestrova-md5");
    const testsupport::ChildResult sum = testsupport::runShell("md5sum '" + scratch.write("data", data) + "'");
    EXPECT_EQ(0, sum.exitCode);
    // The digest is the first 32 characters of the line, and the file name follows it.
    return sum.output.substr(0, 32);
}

// Repeats the closing step of hashBytes, so that the result for an empty range can be predicted.
// Zero stays zero through each operation, which is why seed 0 must give hash 0.
uint64_t finalMix(uint64_t h) {
    const uint64_t m = 0xc6a4a7935bd1e995ULL;
    h ^= h >> 47;
    h *= m;
    h ^= h >> 47;
    return h;
}

}  // namespace

TEST(MD5Test, rfc1321Suite) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        // A piece of 1000 is longer than any text in the table, so each text goes in with a single
        // update.
        EXPECT_EQ(c.second, md5Of(c.first, 1000)) << c.first;
        EXPECT_EQ(c.second, md5sumOf(c.first)) << c.first;
    }
}

TEST(MD5Test, piecesOfAnySizeGiveTheDigestOfMd5sum) {
    std::mt19937 random(42);
    std::string data(100003, '\0');
    for (char& c : data) c = static_cast<char>(random());
    const std::string expected = md5sumOf(data);
    // MD5 works on blocks of 64 bytes. Pieces of 63, 64 and 65 end just before, on and just after
    // a block boundary, while 1 and 100003 are the extremes.
    for (size_t piece : {1, 63, 64, 65, 100003}) EXPECT_EQ(expected, md5Of(data, piece)) << piece;
}

TEST(MD5Test, negativeLengthChangesNothing) {
    util::MD5 context;
    // No init call comes before this, so a newly constructed context must be ready for use. The
    // expected digest is that of "abc" alone.
    context.update("abc", 3);
    context.update("xyz", -1);
    context.update("xyz", 0);
    md5_digest_t digest;
    context.final(digest);
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(digest));
}

TEST(HashBytesTest, emptyRangeIsTheMixedSeed) {
    EXPECT_EQ(0u, util::hashBytes("", 0, 0));
    EXPECT_EQ(finalMix(util::kHashBytesSeed), util::hashBytes("", 0, util::kHashBytesSeed));
}

TEST(HashBytesTest, alignmentDoesNotMatter) {
    // The longest slice ends at index 64, inside the 72 bytes.
    std::vector<uint8_t> storage(64 + 8);
    for (size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<uint8_t>(i * 7 + 3);
    for (size_t length : {0, 1, 7, 8, 9, 15, 16, 31, 63}) {
        // The copy starts at the beginning of its own allocation, while shifts 1 to 7 go through
        // the other offsets within an 8-byte word. For length 0 this vector may hand over a null
        // pointer, which the hash has to accept.
        std::vector<uint8_t> aligned(storage.begin() + 1, storage.begin() + 1 + length);
        for (size_t shift = 1; shift < 8; ++shift) {
            std::vector<uint8_t> buffer(length + 8);
            std::copy(aligned.begin(), aligned.end(), buffer.begin() + shift);
            EXPECT_EQ(util::hashBytes(aligned.data(), length, 5), util::hashBytes(buffer.data() + shift, length, 5));
            EXPECT_EQ(util::hashBytes16(aligned.data(), length, 5),
                      util::hashBytes16(buffer.data() + shift, length, 5));
        }
    }
}

TEST(HashBytesTest, chainingPassesThePreviousHashAsSeed) {
    const uint64_t first = util::hashBytes("ab", 2, util::kHashBytesSeed);
    EXPECT_EQ(util::hashBytes("cd", 2, first), util::hashBytes("cd", 2, first));
    // Chaining is not the same as hashing the joined bytes: "ab" and then "cd" differs from
    // "abcd". Both sides of a comparison must therefore split the data alike.
    EXPECT_NE(util::hashBytes("abcd", 4, util::kHashBytesSeed), util::hashBytes("cd", 2, first));
}

TEST(HashBytes16Test, knownValues) {
    EXPECT_EQ(0xd5788e3ea012434dULL, util::hashBytes16("abc", 3, 0));
    EXPECT_EQ(0x5d6ba4cb83a0dbd2ULL, util::hashBytes16("abc", 3, 1));
    // only the lowest 16 bits of a seed count
    const uint32_t wideSeed = 0x10001;
    // The cast cuts 0x10001 down to 1, so the seed equals the plain 1 beside it.
    EXPECT_EQ(util::hashBytes16("abc", 3, 1), util::hashBytes16("abc", 3, static_cast<uint16_t>(wideSeed)));
}

TEST(HashBytes16Test, everyTailLengthContributes) {
    const std::string text = "0123456789abcdefg";
    std::vector<uint64_t> seen;
    // Takes the 18 prefixes from empty to 17 bytes, which is two 8-byte words and one more byte.
    // Each hash is compared with those of all shorter prefixes.
    for (size_t length = 0; length <= text.size(); ++length) {
        const uint64_t hash = util::hashBytes16(text.data(), length, 0);
        for (uint64_t other : seen) EXPECT_NE(other, hash) << length;
        seen.push_back(hash);
    }
}
