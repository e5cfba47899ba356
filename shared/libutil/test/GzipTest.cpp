/*
 * Checks compression and decompression in the gzip, zlib and raw deflate formats. The gzip command
 * line tool serves as the independent partner in both directions, so an error made alike in
 * compress and decompress would still show. Damaged inputs are told apart by their exact messages,
 * which expectFailure returns as text. The last test runs a helper process to measure how much
 * memory a highly compressed input can claim under a limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Gzip.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "util/BaseException.h"

namespace {

std::string sample(size_t size) {
    // The fixed seed gives the same text on each run, so a failure can be repeated.
    std::mt19937 random(11);
    std::string text;
    const char* words[] = {"agent ", "trace ", "node ", "request ", "\n", "0123456789 ", "\xc3\xa9 "};
    while (text.size() < size) text += words[random() % 7];
    // The cut may fall inside a word or between the two bytes of the accented letter. That does no
    // harm, as texts are compared byte by byte.
    text.resize(size);
    return text;
}

// Room for every text these tests compress.
constexpr size_t LIMIT = 1 << 20;

std::string expectFailure(const std::vector<char>& input, int format, size_t limit = LIMIT) {
    try {
        Gzip::decompress(input, format, limit);
    } catch (const util::BaseException& e) {
        return e.getMessage();
    }
    // Returned as text, so a decompression that wrongly succeeds shows up as a mismatch in the
    // caller's comparison.
    return "<no exception>";
}

TEST(GzipTest, OutputPassesGzipTool) {
    for (size_t size : {size_t(0), size_t(1), size_t(5000), size_t(300000)}) {
        const std::string input = sample(size);
        const std::vector<char> compressed = Gzip::compress(input, Gzip::GZIP);
        if (size == 0) {
            // An empty text takes 10 bytes of header, 2 bytes of deflate data and 8 bytes of
            // trailer.
            EXPECT_EQ(20u, compressed.size());
        }
        testsupport::ScratchDirectory scratch("kestrova-gzip");
        const std::string path = scratch.write("data.gz", std::string(compressed.begin(), compressed.end()));
        // The tool compares the checksum and length in the trailer with the data, so this covers
        // more than the compressed bytes themselves.
        EXPECT_EQ(0, testsupport::runShell("gzip -t < '" + path + "'").exitCode) << size;
        const testsupport::ChildResult restored = testsupport::runShell("gzip -dc < '" + path + "'");
        EXPECT_EQ(0, restored.exitCode);
        EXPECT_EQ(input, restored.output) << size;
        EXPECT_EQ(input, Gzip::decompress(compressed, Gzip::GZIP, LIMIT));
    }
}

TEST(GzipTest, ReadsGzipToolOutput) {
    const std::string input = sample(100000);
    testsupport::ScratchDirectory scratch("kestrova-gzip");
    const std::string path = scratch.write("plain", input);
    const testsupport::ChildResult zipped = testsupport::runShell("gzip -c < '" + path + "'");
    EXPECT_EQ(0, zipped.exitCode);
    std::vector<char> compressed(zipped.output.begin(), zipped.output.end());
    EXPECT_EQ(input, Gzip::decompress(compressed, Gzip::GZIP, LIMIT));
    // Bytes behind the first member are ignored.
    compressed.insert(compressed.end(), {'j', 'u', 'n', 'k'});
    EXPECT_EQ(input, Gzip::decompress(compressed, Gzip::GZIP, LIMIT));
}

TEST(GzipTest, FormatsAndFailures) {
    const std::string input = sample(4000);
    for (int format : {Gzip::ZLIB, Gzip::DEFLATE}) {
        const std::vector<char> compressed = Gzip::compress(input, format);
        EXPECT_EQ(input, Gzip::decompress(compressed, format, LIMIT));
        // Neither format starts with the two gzip magic bytes, so reading the data as gzip stops
        // before any inflating.
        EXPECT_EQ("Gzip::decompress: gzip magic number mismatch", expectFailure(compressed, Gzip::GZIP));
    }
    // A format number that is none of the constants still has to mean the same to both functions,
    // so that the text survives the round trip.
    EXPECT_EQ(input, Gzip::decompress(Gzip::compress(input, 77), 77, LIMIT));
    // The magic is right but two bytes are too few. With three bytes, as in the next line, the
    // length passes and the magic is compared.
    EXPECT_EQ("Gzip::decompress: input too short", expectFailure({'\x1f', '\x8b'}, Gzip::GZIP));
    EXPECT_EQ("Gzip::decompress: gzip magic number mismatch", expectFailure({'a', 'b', 'c'}, Gzip::GZIP));
    std::vector<char> truncated = Gzip::compress(input, Gzip::GZIP);
    // The trailer has 8 bytes, so dropping 6 leaves the compressed data whole. The input must
    // still be rejected, because its end was never reached.
    truncated.resize(truncated.size() - 6);
    EXPECT_EQ("Gzip::decompress: failed on inflate", expectFailure(truncated, Gzip::GZIP));
    std::vector<char> corrupt = Gzip::compress(input, Gzip::GZIP);
    corrupt[corrupt.size() - 5] ^= 0x40;  // the stored length
    // The flipped bit lies in the trailer, and the compressed data before it is intact. The error
    // therefore comes from checking the trailer after inflating.
    EXPECT_EQ("Gzip::decompress: failed on inflate", expectFailure(corrupt, Gzip::GZIP));
    EXPECT_EQ("Gzip::decompress: failed on inflate", expectFailure({}, Gzip::ZLIB));
}

// About 1 KiB of gzip inflating to 1,000,000 zero bytes: past the limit it
// fails clearly, and the result it built never took more than the limit (and
// its terminating zero) in one allocation.
TEST(GzipTest, OutputStaysWithinTheLimit) {
    testsupport::ScratchDirectory scratch("kestrova-gzip");
    const std::string plain = scratch.write("zeros", std::string(1000000, '\0'));
    // The -k option keeps the plain file, and the compressed one appears beside it with .gz added.
    ASSERT_EQ(0, testsupport::runShell("gzip -9 -k '" + plain + "'").exitCode);
    std::ifstream in(plain + ".gz", std::ios::binary);
    // The extra parentheses around the first argument keep the line from being read as a function
    // declaration.
    const std::vector<char> bomb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_LE(bomb.size(), 1024u);
    // The last two rows mark the edge: 999999 is one byte short, and 1000000 fits exactly.
    const struct {
        size_t limit;
        std::string outcome;
    } cases[] = {
        {0, "failed Gzip::decompress: output exceeds 0 bytes"},
        {65536, "failed Gzip::decompress: output exceeds 65536 bytes"},
        {999999, "failed Gzip::decompress: output exceeds 999999 bytes"},
        {1000000, "inflated 1000000"},
    };
    for (const auto& c : cases) {
        // The measurement runs in a process of its own, so allocations of the test program do not
        // count.
        const testsupport::ChildResult run = testsupport::runShell(testsupport::helperPath("GzipLimitHelper") + " '" +
                                                                   plain + ".gz' " + std::to_string(c.limit));
        ASSERT_EQ(0, run.exitCode) << c.limit;
        std::istringstream lines(run.output);
        std::string outcome, largest;
        std::getline(lines, outcome);
        // The second output line is a word followed by a number. The first read takes the word,
        // and the second overwrites it with the number.
        lines >> largest >> largest;
        EXPECT_EQ(c.outcome, outcome);
        // The error message aside, which is small.
        EXPECT_LE(std::stoul(largest), std::max<size_t>(c.limit + 1, 256)) << c.limit;
    }
    // An empty text needs no room at all.
    EXPECT_EQ("", Gzip::decompress(Gzip::compress("", Gzip::GZIP), Gzip::GZIP, 0));
}

}  // namespace
