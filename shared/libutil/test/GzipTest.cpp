#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Gzip.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "util/BaseException.h"

namespace {

std::string sample(size_t size) {
    std::mt19937 random(11);
    std::string text;
    const char* words[] = {"agent ", "trace ", "node ", "request ", "\n", "0123456789 ", "\xc3\xa9 "};
    while (text.size() < size) text += words[random() % 7];
    text.resize(size);
    return text;
}

std::string expectFailure(const std::vector<char>& input, int format) {
    try {
        Gzip::decompress(input, format);
    } catch (const util::BaseException& e) {
        return e.getMessage();
    }
    return "<no exception>";
}

TEST(GzipTest, OutputPassesGzipTool) {
    for (size_t size : {size_t(0), size_t(1), size_t(5000), size_t(300000)}) {
        const std::string input = sample(size);
        const std::vector<char> compressed = Gzip::compress(input, Gzip::GZIP);
        if (size == 0) {
            EXPECT_EQ(20u, compressed.size());
        }
        testsupport::ScratchDirectory scratch("kestrova-gzip");
        const std::string path = scratch.write("data.gz", std::string(compressed.begin(), compressed.end()));
        EXPECT_EQ(0, testsupport::runShell("gzip -t < '" + path + "'").exitCode) << size;
        const testsupport::ChildResult restored = testsupport::runShell("gzip -dc < '" + path + "'");
        EXPECT_EQ(0, restored.exitCode);
        EXPECT_EQ(input, restored.output) << size;
        EXPECT_EQ(input, Gzip::decompress(compressed, Gzip::GZIP));
    }
}

TEST(GzipTest, ReadsGzipToolOutput) {
    const std::string input = sample(100000);
    testsupport::ScratchDirectory scratch("kestrova-gzip");
    const std::string path = scratch.write("plain", input);
    const testsupport::ChildResult zipped = testsupport::runShell("gzip -c < '" + path + "'");
    EXPECT_EQ(0, zipped.exitCode);
    std::vector<char> compressed(zipped.output.begin(), zipped.output.end());
    EXPECT_EQ(input, Gzip::decompress(compressed, Gzip::GZIP));
    // Bytes behind the first member are ignored.
    compressed.insert(compressed.end(), {'j', 'u', 'n', 'k'});
    EXPECT_EQ(input, Gzip::decompress(compressed, Gzip::GZIP));
}

TEST(GzipTest, FormatsAndFailures) {
    const std::string input = sample(4000);
    for (int format : {Gzip::ZLIB, Gzip::DEFLATE}) {
        const std::vector<char> compressed = Gzip::compress(input, format);
        EXPECT_EQ(input, Gzip::decompress(compressed, format));
        EXPECT_EQ("Gzip::decompress: gzip magic number mismatch", expectFailure(compressed, Gzip::GZIP));
    }
    EXPECT_EQ(input, Gzip::decompress(Gzip::compress(input, 77), 77));
    EXPECT_EQ("Gzip::decompress: input too short", expectFailure({'\x1f', '\x8b'}, Gzip::GZIP));
    EXPECT_EQ("Gzip::decompress: gzip magic number mismatch", expectFailure({'a', 'b', 'c'}, Gzip::GZIP));
    std::vector<char> truncated = Gzip::compress(input, Gzip::GZIP);
    truncated.resize(truncated.size() - 6);
    EXPECT_EQ("Gzip::decompress: failed on inflate", expectFailure(truncated, Gzip::GZIP));
    std::vector<char> corrupt = Gzip::compress(input, Gzip::GZIP);
    corrupt[corrupt.size() - 5] ^= 0x40;  // the stored length
    EXPECT_EQ("Gzip::decompress: failed on inflate", expectFailure(corrupt, Gzip::GZIP));
    EXPECT_EQ("Gzip::decompress: failed on inflate", expectFailure({}, Gzip::ZLIB));
}

}  // namespace
