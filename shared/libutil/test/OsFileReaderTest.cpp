/*
 * Tests the chain that turns procfs-style text into numbers: FileReader loads a file, the
 * splitters cut its text into pieces, split2D and split3D build keyed tables from them, and
 * readMap converts one cell with an error that names its key. Scratch files and literal strings
 * serve as input, so no result depends on the host's own figures. Many checks start from a filled
 * output variable to show what a failed call leaves in it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/ScratchDirectory.h"
#include "util/osapi/FileReader.h"
#include "util/osapi/ReadMap.h"
#include "util/osapi/Splitters.h"
#include "util/osapi/procfs/Tables.h"

namespace osapi = util::osapi;
using Pieces = std::vector<std::string>;

TEST(OsFileReaderTest, openFailures) {
    osapi::FileReader reader;
    EXPECT_EQ("Invalid file path (empty)", reader.open("").getMessage());
    EXPECT_EQ("Failed to open file '/nonexistent/kestrova'", reader.open("/nonexistent/kestrova").getMessage());
    // The buffer starts with content to show that a failed read empties it. The reader never
    // opened a file, hence the empty name in the message.
    std::vector<char> buffer{'x'};
    EXPECT_EQ("FileReader for file '' not opened!", reader.read(buffer).getMessage());
    EXPECT_TRUE(buffer.empty());
}

TEST(OsFileReaderTest, readsWholeAndPartialFiles) {
    testsupport::ScratchDirectory tree("kestrova-ostest");
    // One size is a multiple of 4096 and the other is not, so the end of file falls both on and
    // off such a boundary.
    const std::string exact = tree.write("exact", std::string(4096, 'a'));
    const std::string large = tree.write("large", std::string(10000, 'b'));
    const std::string empty = tree.write("empty", "");
    osapi::FileReader reader;
    std::vector<char> buffer;

    ASSERT_TRUE(reader.open(exact).isSuccess());
    ASSERT_TRUE(reader.read(buffer).isSuccess());
    EXPECT_EQ(4096u, buffer.size());
    // The stream ends at end of file; a second read fails at its seek.
    EXPECT_EQ("Failed to seek offset 0 in file '" + exact + "'", reader.read(buffer).getMessage());

    // Opening again makes the reader usable after the failed seek above.
    ASSERT_TRUE(reader.open(large).isSuccess());
    ASSERT_TRUE(reader.read(buffer).isSuccess());
    EXPECT_EQ(10000u, buffer.size());

    ASSERT_TRUE(reader.open(large).isSuccess());
    // Asks for 100 bytes from offset 9950. Only 50 of the 10000 remain, and the short read counts
    // as success.
    ASSERT_TRUE(reader.read(buffer, 100, 9950).isSuccess());
    EXPECT_EQ(50u, buffer.size());

    ASSERT_TRUE(reader.open(empty).isSuccess());
    ASSERT_TRUE(reader.read(buffer).isSuccess());
    EXPECT_TRUE(buffer.empty());
}

// A read to the end stops at the cap: an endless file or an oversized one fails
// instead of filling memory; a file of exactly the cap is read.
TEST(OsFileReaderTest, wholeFileReadsAreCapped) {
    testsupport::ScratchDirectory tree("kestrova-ostest");
    const std::string atCap = tree.write("at-cap", std::string(osapi::FileReader::MAX_WHOLE_FILE_BYTES, 'c'));
    // One byte more than the cap is the smallest size that must fail.
    const std::string overCap = tree.write("over-cap", std::string(osapi::FileReader::MAX_WHOLE_FILE_BYTES + 1, 'c'));
    osapi::FileReader reader;
    std::vector<char> buffer;
    ASSERT_TRUE(reader.open(atCap).isSuccess());
    ASSERT_TRUE(reader.read(buffer).isSuccess());
    EXPECT_EQ(osapi::FileReader::MAX_WHOLE_FILE_BYTES, buffer.size());
    // /dev/zero never reaches an end and reports no useful size, so it shows that the cap applies
    // to the bytes actually read. The literal 8388608 in the message also pins the value of the
    // constant, 8 MiB.
    for (const std::string& path : {overCap, std::string("/dev/zero")}) {
        ASSERT_TRUE(reader.open(path).isSuccess());
        EXPECT_EQ("File '" + path + "' is larger than 8388608 bytes", reader.read(buffer).getMessage());
        EXPECT_TRUE(buffer.empty());
    }
}

TEST(OsFileReaderTest, parseReplacesNulsAndRejectsBlankContent) {
    testsupport::ScratchDirectory tree("kestrova-ostest");
    // The explicit length is needed because a string built from a plain literal would stop at the
    // first NUL: 4 + 1 + 6 + 1 = 12 bytes. The last NUL becomes a blank too and is trimmed from
    // the result.
    const std::string items = tree.write("items", std::string("node\0app.js\0", 12));
    const std::string nuls = tree.write("nuls", std::string("\0\0\0", 3));
    const std::string blanks = tree.write("blanks", "  \n\t ");
    osapi::FileReader reader;
    std::string text = "stale";
    ASSERT_TRUE(reader.open(items).isSuccess());
    ASSERT_TRUE(reader.parse(text, ' ').isSuccess());
    EXPECT_EQ("node app.js", text);
    // Three NULs turn into three blanks, so both files end up blank. The failure also clears the
    // text left by the successful parse above.
    for (const std::string& path : {nuls, blanks}) {
        ASSERT_TRUE(reader.open(path).isSuccess());
        EXPECT_EQ("No valid data found in '" + path + "'", reader.parse(text, ' ').getMessage());
        EXPECT_TRUE(text.empty());
    }
}

TEST(OsFileReaderTest, splittersTrimAndDropEmptyPieces) {
    Pieces pieces;
    osapi::splitLines(pieces, "a\n\n\nb");
    EXPECT_EQ((Pieces{"a", "b"}), pieces);
    osapi::splitColon(pieces, "x : y");
    EXPECT_EQ((Pieces{"x", "y"}), pieces);
    osapi::splitWords(pieces, " 1\t2\r\n3 ");
    EXPECT_EQ((Pieces{"1", "2", "3"}), pieces);
    // A single newline stays inside its block and an empty line ends it; the surplus newlines at
    // the end add no empty block.
    osapi::splitBlocks(pieces, "a: 1\nb: 2\n\nc: 3\n\n\n");
    EXPECT_EQ((Pieces{"a: 1\nb: 2", "c: 3"}), pieces);
    EXPECT_EQ("[ tsc, hpet, acpi_pm ]", osapi::formatList({"tsc", "hpet", "acpi_pm"}));
    EXPECT_EQ("[  ]", osapi::formatList({}));
}

TEST(OsFileReaderTest, tablesKeepLastRowAndSkipEmptyBlocks) {
    osapi::procfs::Table2D table;
    // Rows are keyed by their first piece. The second "k" row replaces the first, and "lonely" has
    // a single piece that is still a valid key, so two rows remain.
    ASSERT_TRUE(osapi::procfs::split2D(table, "k: 1\nk: 2\nlonely", size_t{0}, osapi::splitLines, osapi::splitColon)
                    .isSuccess());
    ASSERT_EQ(2u, table.size());
    EXPECT_EQ("2", table["k"][1]);

    ASSERT_TRUE(osapi::procfs::split2D(table, "a b\nc d", 1, osapi::splitLines, osapi::splitWords).isSuccess());
    EXPECT_EQ(1u, table.count("d"));

    // Leaves the key empty for a row with fewer than two pieces, and a row with an empty key is
    // not stored: "c" disappears. The size of 1 also shows that the rows of the previous call are
    // gone.
    auto keyOfSecond = [](const osapi::procfs::Row& row, std::string& key) {
        if (row.size() > 1) key = row[0] + "/" + row[1];
    };
    ASSERT_TRUE(
        osapi::procfs::split2D(table, "a b\nc\n", keyOfSecond, osapi::splitLines, osapi::splitWords).isSuccess());
    ASSERT_EQ(1u, table.size());
    EXPECT_EQ(1u, table.count("a/b"));

    osapi::procfs::Table3D tables;
    // Within a block, rows are keyed by their second piece. The block "nothing" has none, so its
    // table stays empty and is left out, which leaves two of three blocks.
    ASSERT_TRUE(osapi::procfs::split3D(tables, "processor: 0\n\nprocessor: 1\n\nnothing\n\n", 1, osapi::splitBlocks,
                                       osapi::splitLines, osapi::splitColon)
                    .isSuccess());
    EXPECT_EQ(2u, tables.size());

    // An empty splitter raises bad_function_call, which the builder reports.
    EXPECT_EQ("split2D(map,data,keyIndex..) failed: bad_function_call",
              osapi::procfs::split2D(table, "x", size_t{0}, osapi::Splitter(), osapi::splitColon).getMessage());
}

TEST(OsFileReaderTest, readMapConvertsOrNamesTheKey) {
    // Rows have the shape split2D produces, with the key repeated in column 0 and the value in
    // column 1; "lone" lacks the value.
    osapi::procfs::Table2D table{{"MemTotal", {"MemTotal", "2048 kB"}},
                                 {"Huge", {"Huge", "12 TB"}},
                                 {"bad", {"bad", "12a"}},
                                 {"neg", {"neg", "-1"}},
                                 {"lone", {"lone"}}};
    uint64_t value = 7;
    ASSERT_TRUE(osapi::readMap(osapi::parseMemoryValue, value, table, "MemTotal").isSuccess());
    EXPECT_EQ(2048u * 1024u, value);
    EXPECT_EQ("Failed to convert value of 'Huge': Unsupported unit 'TB'",
              osapi::readMap(osapi::parseMemoryValue, value, table, "Huge").getMessage());
    EXPECT_EQ(12u, value) << "an unsupported unit leaves the bare number";
    EXPECT_EQ("Could not determine data for 'lone': readMap: Failed to read 'lone'",
              osapi::readMap(osapi::parseMemoryValue, value, table, "lone").getMessage());
    // A missing cell resets the output to 0, so the 12 from the previous call does not survive.
    EXPECT_EQ(0u, value);

    // Trailing characters reject the whole cell; "12a" is not read as 12.
    EXPECT_EQ("readMap: Failed to convert 'bad'", osapi::readMap(value, table, "bad", 1).getMessage());
    EXPECT_EQ("readMap: Failed to read 'missing'", osapi::readMap(value, table, "missing", 1).getMessage());
    // An unsigned target accepts "-1" and wraps it to the largest value, while the signed target
    // below gets -1 from the same cell.
    ASSERT_TRUE(osapi::readMap(value, table, "neg", 1).isSuccess());
    EXPECT_EQ(UINT64_MAX, value);
    int32_t small = 0;
    ASSERT_TRUE(osapi::readMap(small, table, "neg", 1).isSuccess());
    EXPECT_EQ(-1, small);
}

TEST(OsFileReaderTest, parseMemoryValueUnitsAndLargeMachines) {
    // A null error means the call must succeed. That includes "abc", which converts to 0 without
    // complaint.
    struct Case {
        const char* text;
        uint64_t expected;
        const char* error;
    } cases[] = {
        {"12 KB", 12288, nullptr},
        {"3 mB", 3ULL << 20, nullptr},
        {"2 gb", 2ULL << 30, nullptr},
        {"abc", 0, nullptr},
        {"42", 42, nullptr},
        {"12 TB", 12, "Unsupported unit 'TB'"},
        {"   ", 0, "Invalid value string '   '"},
        // 2 TiB in kB exceeds 32 bits and must not wrap.
        {"2147483648 kB", 2ULL << 40, nullptr},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so each case proves that the output is written, also
        // when the call fails.
        uint64_t value = 99;
        const util::Result result = osapi::parseMemoryValue(value, c.text);
        EXPECT_EQ(c.error == nullptr, result.isSuccess()) << c.text;
        if (c.error != nullptr) {
            EXPECT_EQ(c.error, result.getMessage());
        }
        EXPECT_EQ(c.expected, value) << c.text;
    }
}
