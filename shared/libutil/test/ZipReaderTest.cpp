#include <gtest/gtest.h>

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "util/MinizipException.h"
#include "util/zip/ZipReader.h"

namespace {

// A scratch directory with an archive made by the zip tool.
class ZipReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        write("a.txt", "alpha");
        write("empty.bin", "");
        longName_ = std::string(100, 'n') + ".js";
        write(longName_, "long name");
        big_.clear();
        for (int i = 0; i < 200000; ++i) big_ += static_cast<char>('a' + (i * 7) % 26);
        write("Big.dat", big_);
        ASSERT_EQ(0, run("zip -q -X archive.zip a.txt empty.bin " + longName_ + " Big.dat"));
        ASSERT_EQ(0, run("zip -q -X -0 stored.zip a.txt"));
    }
    void write(const std::string& name, const std::string& content) { scratch_.write(name, content); }
    int run(const std::string& command) { return testsupport::runShell("cd '" + dir_ + "' && " + command).exitCode; }
    std::vector<char> bytesOf(const std::string& name) {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    testsupport::ScratchDirectory scratch_{"kestrova-zip"};
    const std::string dir_ = scratch_.path();
    std::string longName_;
    std::string big_;
};

void expectContent(unzFile handle, const std::string& longName, const std::string& big) {
    const std::vector<std::string> expected = {"a.txt", "empty.bin", longName, "Big.dat"};
    EXPECT_EQ(expected, util::zip::listFileNames(handle));
    EXPECT_EQ("alpha", util::zip::readFileFromZip(handle, "a.txt"));
    EXPECT_EQ("", util::zip::readFileFromZip(handle, "empty.bin"));
    EXPECT_EQ("long name", util::zip::readFileFromZip(handle, longName));
    EXPECT_EQ(big, util::zip::readFileFromZip(handle, "Big.dat"));
    try {
        util::zip::readFileFromZip(handle, "big.dat");
        FAIL() << "no exception";
    } catch (const util::MinizipException& e) {
        EXPECT_EQ("ZIP is missing the file big.dat", e.getMessage());
        EXPECT_EQ(UNZ_END_OF_LIST_OF_FILE, e.getErrorCode());
        EXPECT_STREQ("MinizipException", e.getName());
    }
}

TEST_F(ZipReaderTest, ReadsFromFileAndMemory) {
    util::zip::ZipFile file = util::zip::openZipFile(dir_ + "/archive.zip");
    expectContent(file, longName_, big_);
    util::zip::ZipFile memory = util::zip::openZipInMemory(bytesOf("archive.zip"));
    expectContent(memory, longName_, big_);
}

// A budget counts what the reads inflate; the read that goes beyond it is
// refused, and so is every read after it.
TEST_F(ZipReaderTest, ReadsWithinAnInflationBudgetAndKnowTheArchiveSize) {
    const std::vector<char> bytes = bytesOf("archive.zip");
    util::zip::ZipFile memory = util::zip::openZipInMemory(bytes);
    util::zip::ZipFile file = util::zip::openZipFile(dir_ + "/archive.zip");
    EXPECT_EQ(bytes.size(), memory.size());
    EXPECT_EQ(bytes.size(), file.size());
    for (const util::zip::ZipFile* zip : {&memory, &file}) {
        util::zip::InflationBudget budget(big_.size() + 4);
        EXPECT_EQ("alpha", util::zip::readFileFromZip(*zip, "a.txt", budget));
        EXPECT_EQ(big_.size() - 1, budget.left());
        EXPECT_THROW(util::zip::readFileFromZip(*zip, "Big.dat", budget), util::MinizipException);
        EXPECT_TRUE(budget.exceeded());
        EXPECT_THROW(util::zip::readFileFromZip(*zip, "empty.bin", budget), util::MinizipException);
        util::zip::InflationBudget exact(big_.size());
        EXPECT_EQ(big_, util::zip::readFileFromZip(*zip, "Big.dat", exact));
        EXPECT_EQ("", util::zip::readFileFromZip(*zip, "empty.bin", exact));
        EXPECT_FALSE(exact.exceeded());
    }
}

TEST_F(ZipReaderTest, OpenFailures) {
    try {
        util::zip::openZipFile(dir_ + "/missing.zip");
        FAIL() << "no exception";
    } catch (const util::MinizipException& e) {
        EXPECT_EQ(
            "Unable to open ZIP file " + dir_ + "/missing.zip (POSSIBLE error reason: " + std::strerror(ENOENT) + ")",
            e.getMessage());
        EXPECT_EQ(-103, e.getErrorCode());
    }
    const std::string text = "0123456789";
    try {
        util::zip::openZipInMemory(std::vector<char>(text.begin(), text.end()));
        FAIL() << "no exception";
    } catch (const util::MinizipException& e) {
        EXPECT_EQ(0u, e.getMessage().find("Unable to open ZIP file <in-memory> (POSSIBLE error reason: "));
        EXPECT_EQ(-103, e.getErrorCode());
    }
}

TEST_F(ZipReaderTest, EmptyArchiveIsRefusedByMinizip) {
    // Debian's minizip 1.1 does not open an archive that is only the end
    // record; the reader reports that as the open failure.
    std::vector<char> endRecord(22, '\0');
    std::memcpy(endRecord.data(), "PK\x05\x06", 4);
    EXPECT_THROW(util::zip::openZipInMemory(endRecord), util::MinizipException);
}

size_t find(const std::vector<char>& bytes, const char* marker) {
    const std::string haystack(bytes.begin(), bytes.end());
    return haystack.find(marker);
}

TEST_F(ZipReaderTest, CorruptionRaisesInsteadOfShortReads) {
    // A flipped byte in stored data fails the CRC check.
    std::vector<char> stored = bytesOf("stored.zip");
    const size_t data = find(stored, "alpha");
    ASSERT_NE(std::string::npos, data);
    stored[data] = 'A';
    {
        util::zip::ZipFile zip = util::zip::openZipInMemory(stored);
        EXPECT_THROW(util::zip::readFileFromZip(zip, "a.txt"), util::MinizipException);
    }
    // A declared size beyond the limit is refused before anything is allocated.
    std::vector<char> huge = bytesOf("stored.zip");
    const size_t central = find(huge, "PK\x01\x02");
    ASSERT_NE(std::string::npos, central);
    std::memcpy(&huge[central + 24], "\xf0\xff\xff\x7f", 4);
    {
        util::zip::ZipFile zip = util::zip::openZipInMemory(huge);
        EXPECT_THROW(util::zip::readFileFromZip(zip, "a.txt"), util::MinizipException);
    }
    // A declared size that differs from the data is a failure, not a short read.
    std::vector<char> longer = bytesOf("archive.zip");
    const size_t entry = find(longer, "PK\x01\x02");
    ASSERT_NE(std::string::npos, entry);
    std::memcpy(&longer[entry + 24], "\x09\x00\x00\x00", 4);  // a.txt declares 9 bytes, holds 5
    {
        util::zip::ZipFile zip = util::zip::openZipInMemory(longer);
        EXPECT_THROW(util::zip::readFileFromZip(zip, "a.txt"), util::MinizipException);
    }
}

}  // namespace
