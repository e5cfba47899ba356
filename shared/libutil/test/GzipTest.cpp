#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

#include "Gzip.h"
#include "util/BaseException.h"

namespace {

std::string tempPath(const char* stem) {
    char path[128];
    std::snprintf(path, sizeof path, "/tmp/kestrova-%s-%d-XXXXXX", stem, getpid());
    const int fd = mkstemp(path);
    close(fd);
    return path;
}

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
        const std::string path = tempPath("gz");
        std::ofstream(path, std::ios::binary).write(compressed.data(), static_cast<std::streamsize>(compressed.size()));
        EXPECT_EQ(0, std::system(("gzip -t < '" + path + "'").c_str())) << size;
        FILE* child = popen(("gzip -dc < '" + path + "'").c_str(), "r");
        std::string restored;
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, child)) > 0) restored.append(buffer, n);
        EXPECT_EQ(0, pclose(child));
        EXPECT_EQ(input, restored) << size;
        EXPECT_EQ(input, Gzip::decompress(compressed, Gzip::GZIP));
        unlink(path.c_str());
    }
}

TEST(GzipTest, ReadsGzipToolOutput) {
    const std::string input = sample(100000);
    const std::string path = tempPath("plain");
    std::ofstream(path, std::ios::binary) << input;
    FILE* child = popen(("gzip -c < '" + path + "'").c_str(), "r");
    std::vector<char> compressed;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, child)) > 0) compressed.insert(compressed.end(), buffer, buffer + n);
    EXPECT_EQ(0, pclose(child));
    unlink(path.c_str());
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
