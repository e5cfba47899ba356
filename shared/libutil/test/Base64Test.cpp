/*
 * Tests Base64 encoding against fixed examples and decoding against the base64 command. For each
 * input, the decoder's verdict and the command's verdict must both match the table, and where
 * decoding succeeds the bytes are compared as hex text.
 */
#include "util/Base64.h"

#include <gtest/gtest.h>

#include "testsupport/ChildProcess.h"
#include "util/AssertionErrorException.h"

TEST(Base64Test, encodesTheRfc4648Examples) {
    const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
    for (const auto& example : cases) {
        EXPECT_EQ(util::Base64::encode(example.first), example.second) << example.first;
    }
    // The bits of ff fe 00 split into the six-bit values 63, 63, 56 and 0, giving "//4A". Bytes
    // above 7f would go wrong if they were sign-extended.
    const unsigned char high[] = {0xff, 0xfe, 0x00};
    EXPECT_EQ(util::Base64::encode(high, high + 3), "//4A");
    // The end lies before the start, and such a range must be refused.
    EXPECT_THROW(util::Base64::encode(high + 1, high), util::AssertionErrorException);
}

namespace {
// The bytes as lower-case hex, the way od prints them.
std::string hex(const std::string& bytes) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string out;
    // The unsigned type keeps both indexes within 0 to 15; a negative char shifted right would
    // index before the table.
    for (unsigned char c : bytes) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 15];
    }
    return out;
}
}  // namespace

// coreutils' base64 is the independent judge of both the bytes and the refusals.
TEST(Base64Test, decodesLikeCoreutilsAndRefusesWhatItRefuses) {
    const std::pair<const char*, bool> cases[] = {{"", true},
                                                  {"Zm9v", true},
                                                  {"Zm9vYg==", true},
                                                  {"Zm9vYmE=", true},
                                                  {"//4A", true},
                                                  {"wKgAAQ==", true},
                                                  {"AAECAwQFBgcICQoLDA0ODw==", true},
                                                  {"Zg", false},
                                                  {"Zg=a", false},
                                                  {"====", false},
                                                  {"Zg===", false},
                                                  {"Zm9v!A==", false},
                                                  {"AAECAwQFBgcICQoLDA0ODw", false}};
    for (const auto& example : cases) {
        std::string bytes;
        const bool decoded = util::Base64::decode(example.first, bytes);
        EXPECT_EQ(decoded, example.second) << example.first;
        // The input is decoded twice because a pipeline returns the status of its last command,
        // here tr. The second run has base64 last, so ":ok" is printed only if it succeeded. The
        // inputs stand inside single quotes in the shell text, so they must not contain one.
        const testsupport::ChildResult coreutils =
            testsupport::runShell(std::string("printf '%s' '") + example.first +
                                  "' | base64 -d 2>/dev/null | od -An -v -tx1 | tr -d ' \\n'; "
                                  "printf '%s' '" +
                                  example.first + "' | base64 -d >/dev/null 2>&1 && echo :ok");
        // The size test comes first because size() - 4 would wrap around on shorter output.
        const bool coreutilsDecoded =
            coreutils.output.size() >= 4 && coreutils.output.compare(coreutils.output.size() - 4, 4, ":ok\n") == 0;
        EXPECT_EQ(coreutilsDecoded, example.second) << example.first;
        if (decoded) {
            // For "Zm9v" both sides are "666f6f:ok" and a newline; for empty input only the ":ok"
            // line remains.
            EXPECT_EQ(hex(bytes) + ":ok\n", coreutils.output) << example.first;
        }
    }
}
