/*
 * Checks three ways of reading directories: a recursive walk steered by a callback, a collector
 * that turns log files into entries for a zip archive, and an iterator over a single directory.
 * Each test builds its own scratch tree, and names are sorted before they are compared as lists
 * because the file system promises no order. The archive test hands the collected list to the zip
 * writer and reads a member back, so collector, writer and reader have to agree on the names.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZipTestSupport.h"
#include "util/AprPool.h"
#include "util/DirectoryListing.h"
#include "util/file/FileLists.h"
#include "util/zip/InMemoryZip.h"
#include "util/zip/ZipReader.h"

namespace {

// Flattens a walk into strings such as 1:c, or 0:link@ for a symbolic link, so that depth, name
// and type compare as one value. The result of enter goes back to listDirectory, which descends
// into a directory only if it is true.
std::vector<std::string> walk(const std::string& root, const std::function<bool(const std::string&)>& enter) {
    std::vector<std::string> seen;
    util::listDirectory(root, [&](int depth, util::DirectoryEntry& entry) {
        const std::string name = entry.getName();
        seen.push_back(std::to_string(depth) + ":" + name + (entry.getType() == APR_LNK ? "@" : ""));
        return enter(name);
    });
    return seen;
}

TEST(DirectoryWalkTest, WalksDepthFirstAndOnlyWhereTheCallbackSays) {
    testsupport::ScratchDirectory scratch("kestrova-walk");
    scratch.makeDirectory("a/b/c", 0700);
    ASSERT_EQ(0, symlink(scratch.at("a/b").c_str(), scratch.at("a/link").c_str()));
    // The callback agrees to everything, yet the link to b is only reported: following it would
    // add a second 1:c.
    const auto all = walk(scratch.at("a"), [](const std::string&) { return true; });
    std::vector<std::string> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<std::string>{"0:b", "0:link@", "1:c"}), sorted);
    // c comes right after b, whatever the order of b and link.
    EXPECT_EQ("1:c", all[std::find(all.begin(), all.end(), "0:b") - all.begin() + 1]);
    // Refusing b still reports b itself and drops only what lies beneath it, which leaves b and
    // link.
    EXPECT_EQ(2u, walk(scratch.at("a"), [](const std::string& name) { return name != "b"; }).size());
    EXPECT_TRUE(walk(scratch.at("missing"), [](const std::string&) { return true; }).empty());
    // The null pointer becomes an empty std::function, which throws as soon as it is called for an
    // entry.
    EXPECT_THROW(util::listDirectory(scratch.at("a"), nullptr), std::bad_function_call);
}

bool any(const char*) { return true; }
bool notSkipped(const char* name) { return std::string(name) != "skipped"; }

TEST(DirectoryWalkTest, FileListsForArchives) {
    testsupport::ScratchDirectory scratch("kestrova-filelist");
    scratch.write("logs/old.log", "old");
    scratch.write("logs/low.log", "low");
    scratch.write("logs/mid.log", "middle");
    scratch.write("logs/high.log", "high");
    scratch.write("logs/sub/deep.log", "deep");
    scratch.write("logs/.cache/hidden.log", "hidden");
    scratch.write("logs/skipped/no.log", "no");
    ASSERT_EQ(0, symlink(scratch.at("logs/mid.log").c_str(), scratch.at("logs/link.log").c_str()));
    // low.log and high.log lie exactly on the two bounds used below, so a comparison that included
    // a bound would let one of them in.
    const std::vector<std::pair<std::string, std::string>> times = {{"old.log", "2020-01-01 00:00:00"},
                                                                    {"low.log", "2021-01-01 00:00:00"},
                                                                    {"mid.log", "2021-06-01 00:00:00"},
                                                                    {"high.log", "2022-01-01 00:00:00"},
                                                                    {"sub/deep.log", "2021-06-02 00:00:00"}};
    for (const auto& [name, time] : times) {
        ASSERT_EQ(
            0, testsupport::runShell("touch -d '" + time + "' " + ziptest::quote(scratch.at("logs/" + name))).exitCode);
    }
    // Both touch and date read these times in the local zone, so the bounds match the file times
    // wherever the test runs. apr_time_t counts microseconds, hence the conversion from seconds.
    const apr_time_t low =
        apr_time_from_sec(std::stoll(testsupport::runShell("date -d '2021-01-01 00:00:00' +%s").output));
    const apr_time_t high =
        apr_time_from_sec(std::stoll(testsupport::runShell("date -d '2022-01-01 00:00:00' +%s").output));

    util::AprPool pool;
    util::zip::FileList files;
    util::file::listFilesRecursive(scratch.at("logs"), any, notSkipped, low, high, files, "up", pool.get(), true,
                                   1048576);
    std::vector<std::string> names;
    for (const auto& file : files) {
        names.push_back(file->nameInZip);
        // The limit passed in is stored unchanged, although these files hold only a few bytes.
        EXPECT_EQ(1048576, file->endOffset);
        EXPECT_EQ(0, file->startOffset);
        // Cuts the two characters of the archive prefix: up/mid.log becomes /mid.log, which is
        // appended to the real root.
        EXPECT_EQ(scratch.at("logs") + file->nameInZip.substr(2), file->path);
    }
    std::sort(names.begin(), names.end());
    // The bounds themselves are outside the window; links, hidden and
    // filtered directories are not entered.
    EXPECT_EQ((std::vector<std::string>{"up/mid.log", "up/sub/deep.log"}), names);

    util::zip::FileList everything;
    // Zero bounds switch the time window off; taken literally, an upper bound of 0 would reject
    // all six files.
    util::file::listFilesRecursive(scratch.at("logs"), any, any, 0, 0, everything, "all", pool.get(), false,
                                   util::zip::FileToZip::WHOLE_FILE);
    // Everything but the hidden directory and the link.
    EXPECT_EQ(6u, everything.size());
    testsupport::RecordingLog log;
    std::unique_ptr<std::stringstream> archive = util::zip::writeFilesToZip(everything, "", &log);
    ASSERT_TRUE(archive);
    const std::string bytes = archive->str();
    util::zip::ZipFile reader = util::zip::openZipInMemory(std::vector<char>(bytes.begin(), bytes.end()));
    EXPECT_EQ("deep", util::zip::readFileFromZip(reader, "all/sub/deep.log"));
    // A single file that does not exist makes the whole archive fail with a null result. The log
    // also served the successful run, so a count of one shows that the earlier run reported no
    // such failure.
    everything.emplace_back(new util::zip::FileToZip());
    everything.back()->path = scratch.at("logs/none");
    EXPECT_FALSE(util::zip::writeFilesToZip(everything, "", &log));
    EXPECT_EQ(1u, log.count("Failed File to ZIP"));

    EXPECT_EQ("x.log", util::file::baseName("/var/log/x.log"));
    EXPECT_EQ("x.log", util::file::baseName("x.log"));
}

TEST(DirectoryWalkTest, ListingComparesWithTheEndSentinel) {
    testsupport::ScratchDirectory scratch("kestrova-listing");
    scratch.write("one", "1");
    util::AprPool pool;
    apr_dir_t* directory = nullptr;
    ASSERT_EQ(APR_SUCCESS, apr_dir_open(&directory, scratch.path().c_str(), pool.get()));
    // A default-constructed listing is the end marker that an exhausted listing compares equal to.
    const util::DirectoryListing end;
    std::vector<std::string> names;
    {
        util::DirectoryListing listing(directory, scratch.path());
        util::DirectoryListing copy = listing;
        EXPECT_TRUE(copy == listing);
        for (; listing != end; ++listing) names.push_back(listing->getName());
        EXPECT_THROW(++listing, std::out_of_range);
    }
    std::sort(names.begin(), names.end());
    // Unlike the recursive walk, the plain listing also yields the two dot entries.
    EXPECT_EQ((std::vector<std::string>{".", "..", "one"}), names);
}

}  // namespace
