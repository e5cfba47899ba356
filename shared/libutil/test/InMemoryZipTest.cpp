/*
 * Packs small scratch files into an in-memory zip stream and checks the outcome from three sides:
 * the returned status and log, an inspection of the bytes once saved to disk, and a second read
 * through the in-memory reader. A table drives successful and failing packings, with a fresh
 * directory, log and stream for each row. A separate test covers packing without a log.
 */
#include <gtest/gtest.h>

#include "ZipTestSupport.h"
#include "util/zip/InMemoryZip.h"
#include "util/zip/ZipReader.h"

namespace {

using util::zip::FileToZip;

struct PackCase {
    const char* label;
    // (name in the directory, start, end); a name that is not written stays missing.
    std::vector<std::tuple<std::string, int64_t, int64_t>> files;
    int expectedStatus;  // 0 or 1 for non-zero
    // Entry name -> content, in archive order, when the packing succeeds.
    std::vector<std::pair<std::string, std::string>> entries;
};

// Each digit equals its own offset, so an expected range can be read off directly: start 2 and end
// 7 give "23456", which shows that the end offset is exclusive.
const std::string kDigits = "0123456789";

TEST(InMemoryZipTest, PackingCases) {
    const int64_t whole = FileToZip::WHOLE_FILE;
    const std::vector<PackCase> cases = {
        {"empty list", {}, 0, {}},
        {"whole files",
         {{"a.txt", 0, whole}, {"b.txt", 0, whole}},
         0,
         {{"up/a.txt", "0123456789"}, {"up/b.txt", "0123456789"}}},
        {"end below start", {{"a.txt", 6, 2}}, 0, {{"up/a.txt", ""}}},
        {"range", {{"a.txt", 2, 7}}, 0, {{"up/a.txt", "23456"}}},
        {"range beyond the end", {{"a.txt", 8, 100}}, 0, {{"up/a.txt", "89"}}},
        {"missing file stops the packing", {{"a.txt", 0, whole}, {"missing", 0, whole}, {"b.txt", 0, whole}}, 1, {}},
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::ScratchDirectory dir("kestrova-inmemory");
        dir.write("a.txt", kDigits);
        dir.write("b.txt", kDigits);
        util::zip::FileList files;
        for (const auto& [name, start, end] : c.files) {
            std::unique_ptr<FileToZip> file(new FileToZip());
            file->path = dir.at(name);
            // Microseconds since the epoch. 1700000000 seconds falls in mid-November 2023, so the
            // year and month compared below hold in any time zone.
            file->modificationTime = 1700000000LL * 1000000;
            file->nameInZip = name;
            file->startOffset = start;
            file->endOffset = end;
            files.push_back(std::move(file));
        }
        testsupport::RecordingLog log;
        std::unique_ptr<std::stringstream> archive;
        const int status = util::zip::addFilesToZip(files, archive, "up/", &log);
        // The stream must exist even after a failed packing; the success path dereferences it
        // without another check.
        ASSERT_TRUE(archive);
        if (c.expectedStatus != 0) {
            EXPECT_NE(0, status);
            EXPECT_EQ(1u, log.count("Failed File to ZIP")) << log.joined();
            EXPECT_EQ(1u, log.count("4:Failed File to ZIP: " + dir.at("missing") + ", Path inside: up/"))
                << log.joined();
            continue;
        }
        EXPECT_EQ(0, status) << log.joined();
        EXPECT_TRUE(log.empty()) << log.joined();
        const std::string bytes = archive->str();
        const std::string path = dir.write("result.zip", bytes);
        const ziptest::Inspection result = ziptest::inspect(path);
        ASSERT_TRUE(result.ok) << result.output;
        ASSERT_EQ(c.entries.size(), result.entries.size());
        // An archive without entries has no first date to read, so entries[0] must stay behind
        // this guard.
        if (!c.entries.empty()) {
            EXPECT_EQ(0, ziptest::unzipTest(path));
            EXPECT_EQ((std::vector<int64_t>{2023, 11}),
                      std::vector<int64_t>(result.entries[0].date.begin(), result.entries[0].date.begin() + 2));
        }
        // The landed reader agrees (Debian's minizip refuses an archive without entries).
        if (c.entries.empty()) continue;
        util::zip::ZipFile reader = util::zip::openZipInMemory(std::vector<char>(bytes.begin(), bytes.end()));
        std::vector<std::string> names;
        for (const auto& [name, content] : c.entries) {
            names.push_back(name);
            EXPECT_EQ(content, util::zip::readFileFromZip(reader, name));
        }
        // The names were gathered in table order, so this pins the order of the archive's entries
        // as well as their presence.
        EXPECT_EQ(names, util::zip::listFileNames(reader));
    }
}

TEST(InMemoryZipTest, WithoutALogAFailureIsOnlyAStatus) {
    util::zip::FileList files;
    files.emplace_back(new FileToZip());
    files.back()->path = "/nonexistent/kestrova/file";
    files.back()->nameInZip = "x";
    std::unique_ptr<std::stringstream> archive;
    // A null log is accepted: the unreadable path is reported by the -1 alone, and the stream is
    // still created.
    EXPECT_EQ(-1, util::zip::addFilesToZip(files, archive, "", nullptr));
    EXPECT_TRUE(archive);
}

}  // namespace
