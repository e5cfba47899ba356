#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <thread>

#include "ZipTestSupport.h"
#include "util/ZipStream.h"

namespace {

using ziptest::inspect;
using ziptest::quote;
using ziptest::readArchive;
using ziptest::unzipTest;

// Bytes that deflate only partly, so that archives span several windows.
std::string sampleBytes(size_t length, unsigned seed) {
    std::string bytes(length, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(i % 7 == 0 ? (state >> 16) : 'a' + (i / 64) % 26);
    }
    return bytes;
}

class ZipStreamTest : public ::testing::Test {
protected:
    std::string write(const std::string& name, const std::string& content) { return scratch_.write(name, content); }
    std::string save(const std::string& name, const std::string& archive) { return write(name, archive); }
    std::string file(const std::string& path) { return testsupport::readFile(path); }

    testsupport::ScratchDirectory scratch_{"kestrova-zipstream"};
    ziptest::TestRuntime runtime_;
};

TEST_F(ZipStreamTest, TwoSmallFilesMakeAnArchiveThatRealReadersAccept) {
    const std::string a = write("in/a.txt", "alpha alpha alpha\n");
    const std::string b = write("in/b.bin", sampleBytes(70000, 1));
    // A known local time, two seconds aligned for the DOS date.
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 4;
    local.tm_mday = 6;
    local.tm_hour = 7;
    local.tm_min = 8;
    local.tm_sec = 10;
    local.tm_isdst = -1;
    const std::time_t stamp = std::mktime(&local);
    const utimbuf times{stamp, stamp};
    ASSERT_EQ(0, utime(a.c_str(), &times));
    ASSERT_EQ(0, utime(b.c_str(), &times));

    util::ZipStream stream(&runtime_);
    ASSERT_TRUE(stream.buffer().addSource(a, "docs/a.txt", 0, -1));
    ASSERT_TRUE(stream.buffer().addSource(b, "b.bin", 0, -1));
    stream.buffer().closeSources();
    const std::string archive = save("two.zip", readArchive(stream, 4096));
    ASSERT_TRUE(stream.eof());

    EXPECT_EQ(0, unzipTest(archive));
    const std::string info = testsupport::runShell("zipinfo -v " + quote(archive)).output;
    for (const std::string name : {"docs/a.txt", "b.bin"}) {
        const size_t at = info.find("\n  " + name + "\n");
        ASSERT_NE(std::string::npos, at) << info;
        const std::string section = info.substr(at, info.find("\nCentral directory entry", at) - at);
        EXPECT_NE(std::string::npos, section.find("compression method:                             deflated"))
            << section;
        EXPECT_NE(std::string::npos, section.find("extended local header:                          yes")) << section;
        EXPECT_NE(std::string::npos, section.find("2024 May 6 07:08:10")) << section;
    }

    const ziptest::Inspection result = inspect(archive, scratch_.at("out"));
    ASSERT_TRUE(result.ok) << result.output;
    ASSERT_EQ(2u, result.entries.size());
    for (const ziptest::Entry& entry : result.entries) {
        EXPECT_TRUE(entry.zip64Extra) << entry.name;
        EXPECT_EQ(8, entry.method);
        EXPECT_EQ(8, entry.flags & 8);
        EXPECT_TRUE(entry.hasDescriptor);
        EXPECT_EQ((std::vector<int64_t>{2024, 5, 6, 7, 8, 10}), entry.date);
    }
    EXPECT_EQ(0, testsupport::runShell("cmp " + quote(a) + " " + quote(scratch_.at("out/docs/a.txt"))).exitCode);
    EXPECT_EQ(0, testsupport::runShell("cmp " + quote(b) + " " + quote(scratch_.at("out/b.bin"))).exitCode);
    EXPECT_FALSE(result.zip64End);
    bool closed = false;
    EXPECT_EQ(18u + 70000u, stream.buffer().getTotalSourceBytes(closed));
    EXPECT_TRUE(closed);
    EXPECT_EQ(18u + 70000u, stream.buffer().getBytesRead());
    EXPECT_FALSE(runtime_.log.contains("To less space")) << runtime_.log.joined();
}

// Reads byte by byte through the buffer; after the first byte of every
// refill, puts back that byte and the eight before it.
std::string readBytewiseWithPutBack(util::ZipStreamBuf& buffer, int& refills) {
    std::string archive;
    refills = 0;
    for (;;) {
        const bool refill = buffer.in_avail() == 0;
        const auto value = buffer.sbumpc();
        if (value == std::char_traits<char>::eof()) return archive;
        archive += static_cast<char>(value);
        if (refill && archive.size() > 9) {
            ++refills;
            for (int i = 0; i < 9; ++i) {
                EXPECT_NE(std::char_traits<char>::eof(), buffer.sungetc()) << "put back " << i;
            }
            EXPECT_EQ(std::char_traits<char>::eof(), buffer.sungetc());
            for (int i = 0; i < 9; ++i) {
                EXPECT_EQ(archive[archive.size() - 9 + i], static_cast<char>(buffer.sbumpc()));
            }
        }
    }
}

TEST_F(ZipStreamTest, ReadSizeDoesNotChangeTheArchiveAndEightBytesCanBePutBack) {
    const std::string big = write("big.dat", sampleBytes(3 * 1024 * 1024 + 123, 2));
    const std::string small = write("small.txt", "small");
    std::vector<std::string> archives;
    for (size_t readSize : {size_t(1), size_t(1024 * 1024)}) {
        util::ZipStream stream(&runtime_);
        ASSERT_TRUE(stream.buffer().addSource(big, "big.dat", 0, -1));
        ASSERT_TRUE(stream.buffer().addSource(small, "small.txt", 0, -1));
        stream.buffer().closeSources();
        archives.push_back(readArchive(stream, readSize));
    }
    {
        util::ZipStreamBuf buffer(&runtime_);
        ASSERT_TRUE(buffer.addSource(big, "big.dat", 0, -1));
        ASSERT_TRUE(buffer.addSource(small, "small.txt", 0, -1));
        buffer.closeSources();
        int refills = 0;
        archives.push_back(readBytewiseWithPutBack(buffer, refills));
        EXPECT_GE(refills, 2);
    }
    // The dates are whole seconds of the same files, so the archives match.
    EXPECT_EQ(archives[0], archives[1]);
    EXPECT_EQ(archives[0], archives[2]);
    EXPECT_EQ(0, unzipTest(save("read.zip", archives[1])));
}

struct ElementCase {
    const char* label;
    // Makes the source and returns its path.
    std::function<std::string(testsupport::ScratchDirectory&)> make;
    uint64_t start;
    int64_t size;
    bool queued;
    // The entry's bytes, or null when the archive has no entry for it.
    const char* content;
    const char* logPart;
};

TEST_F(ZipStreamTest, ElementCases) {
    const std::string digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    auto plain = [digits](testsupport::ScratchDirectory& dir) { return dir.write("plain.txt", digits); };
    const std::vector<ElementCase> cases = {
        {"start at the size", plain, 36, -1, true, "", nullptr},
        {"start beyond the size", plain, 37, -1, false, nullptr, "5:ZipStreamBuf: file %P to small size=36, start=37"},
        {"size 10", plain, 5, 10, true, "56789abcde", nullptr},
        {"size beyond the end", plain, 30, 100, true, "uvwxyz", nullptr},
        {"directory", [](testsupport::ScratchDirectory& dir) { return dir.makeDirectory("sub", 0700); }, 0, -1, false,
         nullptr, "5:ZipStreamBuf: ignoring non regular file %P"},
        {"link to a file",
         [plain](testsupport::ScratchDirectory& dir) {
             const std::string target = plain(dir);
             EXPECT_EQ(0, symlink(target.c_str(), dir.at("link").c_str()));
             return dir.at("link");
         },
         0, -1, true, "0123456789abcdefghijklmnopqrstuvwxyz", nullptr},
        {"missing file", [](testsupport::ScratchDirectory& dir) { return dir.at("missing"); }, 0, -1, false, nullptr,
         "4:ZipStreamBuf: Failed to stat file '%P' reason: "},
        {"deleted before its turn", [](testsupport::ScratchDirectory& dir) { return dir.write("deleted.txt", "gone"); },
         0, -1, true, nullptr, "4:ZipStreamBuf: element %P not accessible: open fails"},
    };
    for (const ElementCase& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::ScratchDirectory dir("kestrova-zipcase");
        ziptest::TestRuntime runtime;
        util::ZipStream stream(&runtime);
        const std::string path = c.make(dir);
        EXPECT_EQ(c.queued, stream.buffer().addSource(path, "entry", c.start, c.size));
        const std::string other = dir.write("other.txt", "other");
        ASSERT_TRUE(stream.buffer().addSource(other, "other", 0, -1));
        if (std::string(c.label) == "deleted before its turn") {
            ASSERT_EQ(0, unlink(path.c_str()));
        }
        stream.buffer().closeSources();
        EXPECT_FALSE(stream.buffer().addSource(other, "late", 0, -1));
        const std::string archive = dir.write("case.zip", readArchive(stream, 65536));
        EXPECT_EQ(0, unzipTest(archive));
        const ziptest::Inspection result = inspect(archive, dir.at("out"));
        ASSERT_TRUE(result.ok) << result.output;
        std::vector<std::string> names;
        for (const ziptest::Entry& entry : result.entries) names.push_back(entry.name);
        if (c.content != nullptr) {
            EXPECT_EQ((std::vector<std::string>{"entry", "other"}), names);
            EXPECT_EQ(c.content, testsupport::readFile(dir.at("out/entry")));
        } else {
            EXPECT_EQ((std::vector<std::string>{"other"}), names);
        }
        EXPECT_EQ("other", testsupport::readFile(dir.at("out/other")));
        if (c.logPart != nullptr) {
            std::string part = c.logPart;
            part.replace(part.find("%P"), 2, path);
            EXPECT_EQ(1u, runtime.log.count(part)) << runtime.log.joined();
        }
        EXPECT_EQ(1u, runtime.log.count("5:ZipStreamBuf: addSource on closed stream ignored: " + other));
    }
}

// A file is opened once when its entry starts and read through that
// descriptor: one replaced while the archive is read leaves the entry with
// the bytes of the file first opened, and a link put in its place before its
// turn is not followed.
TEST_F(ZipStreamTest, ASourceReplacedWhileReadKeepsItsFirstBytes) {
    const std::string original = sampleBytes(3u << 20, 1);
    const std::string path = write("in/big.bin", original);
    const std::string linked = write("in/linked.txt", "first");
    const std::string secret = write("secret.txt", "not for the archive");
    util::ZipStream stream(&runtime_);
    ASSERT_TRUE(stream.buffer().addSource(path, "big.bin", 0, -1));
    ASSERT_TRUE(stream.buffer().addSource(linked, "linked.txt", 0, -1));
    stream.buffer().closeSources();
    std::string archive(4096, '\0');
    ASSERT_TRUE(stream.read(&archive[0], static_cast<std::streamsize>(archive.size())));
    // Part of the first file is read; both are replaced by path.
    ASSERT_LT(stream.buffer().getBytesRead(), original.size());
    const std::string replacement = write("in/replacement.bin", sampleBytes(original.size(), 2));
    ASSERT_EQ(0, rename(replacement.c_str(), path.c_str()));
    ASSERT_EQ(0, unlink(linked.c_str()));
    ASSERT_EQ(0, symlink(secret.c_str(), linked.c_str()));
    archive += readArchive(stream, 65536);
    const std::string saved = save("replaced.zip", archive);
    EXPECT_EQ(0, unzipTest(saved));
    const ziptest::Inspection result = inspect(saved, scratch_.at("out"));
    ASSERT_TRUE(result.ok) << result.output;
    ASSERT_EQ(1u, result.entries.size());
    EXPECT_EQ("big.bin", result.entries[0].name);
    EXPECT_TRUE(file(scratch_.at("out/big.bin")) == original);
    EXPECT_EQ(1u, runtime_.log.count("ZipStreamBuf: element " + linked + " not accessible: open fails"))
        << runtime_.log.joined();
}

TEST_F(ZipStreamTest, ReadingBeforeAnySourceIsEndOfFileUntilOneIsAdded) {
    const std::string a = write("a.txt", "a");
    util::ZipStream stream(&runtime_);
    EXPECT_EQ(std::char_traits<char>::eof(), stream.get());
    EXPECT_EQ(1u, runtime_.log.count("4:ZipStreamBuf: FileList is empty!"));
    stream.clear();
    ASSERT_TRUE(stream.buffer().addSource(a, "a.txt", 0, -1));
    // With the queue empty and the sources open, a read ends early...
    std::string archive = readArchive(stream, 1000);
    EXPECT_FALSE(archive.empty());
    stream.clear();
    // ...and goes on once the sources are closed.
    stream.buffer().closeSources();
    archive += readArchive(stream, 1000);
    EXPECT_EQ(0, unzipTest(save("late.zip", archive)));
}

TEST_F(ZipStreamTest, SeventyThousandEntriesSendTheCentralDirectoryOverManyRefills) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << ziptest::bulkArchiveSkipReason;
#endif
    const std::string a = write("one.txt", "1");
    util::ZipStream stream(&runtime_);
    const int count = 70000;
    for (int i = 0; i < count; ++i) ASSERT_TRUE(stream.buffer().addSource(a, "entries/" + std::to_string(i), 0, -1));
    stream.buffer().closeSources();
    const std::string archive = save("many.zip", readArchive(stream, 65536));
    const ziptest::Inspection result = inspect(archive);
    ASSERT_TRUE(result.ok) << result.output.substr(0, 2000);
    ASSERT_EQ(static_cast<size_t>(count), result.entries.size());
    EXPECT_EQ("entries/69999", result.entries.back().name);
    EXPECT_TRUE(result.zip64End);
    // The directory alone is many times the window.
    EXPECT_GT(archive.size() - result.centralDirectoryOffset, 8 * util::ZipStreamBuf::BUFFER_SIZE);
    EXPECT_EQ(static_cast<uint64_t>(count), stream.buffer().getBytesRead());
    EXPECT_FALSE(runtime_.log.contains("To less space"));
}

TEST_F(ZipStreamTest, SourcesAddedFromAnotherThreadWhileReading) {
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) paths.push_back(write("f" + std::to_string(i), sampleBytes(40000 + i, i)));
    util::ZipStream stream(&runtime_);
    std::atomic<bool> added{false};
    std::thread producer([&] {
        for (int i = 0; i < 20; ++i) {
            EXPECT_TRUE(stream.buffer().addSource(paths[i], "f" + std::to_string(i), 0, -1));
            bool closed = true;
            (void)stream.buffer().getTotalSourceBytes(closed);
            EXPECT_FALSE(closed);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stream.buffer().closeSources();
        added = true;
    });
    std::string archive;
    for (;;) {
        const bool done = added.load();
        stream.clear();
        archive += readArchive(stream, 10000);
        (void)stream.buffer().getBytesRead();
        if (done) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    producer.join();
    stream.clear();
    archive += readArchive(stream, 10000);
    const std::string path = save("threads.zip", archive);
    EXPECT_EQ(0, unzipTest(path));
    const ziptest::Inspection result = inspect(path);
    ASSERT_TRUE(result.ok) << result.output;
    EXPECT_EQ(20u, result.entries.size());
}

TEST_F(ZipStreamTest, DestroyingAStreamMidArchiveWritesNothingFurther) {
    const std::string big = write("big.dat", sampleBytes(4 * 1024 * 1024, 3));
    {
        util::ZipStream stream(&runtime_);
        ASSERT_TRUE(stream.buffer().addSource(big, "big.dat", 0, -1));
        ASSERT_TRUE(stream.buffer().addSource(big, "again.dat", 0, -1));
        stream.buffer().closeSources();
        std::vector<char> part(700 * 1024);
        ASSERT_TRUE(stream.read(part.data(), static_cast<std::streamsize>(part.size())));
    }
    EXPECT_FALSE(runtime_.log.contains("6:")) << runtime_.log.joined();
}

TEST_F(ZipStreamTest, AfterAWriterFailureTheStreamStaysAtEndOfFile) {
    const std::string a = write("a.txt", "a");
    util::ZipStream stream(&runtime_);
    // An entry name longer than the format's 16-bit length field.
    ASSERT_TRUE(stream.buffer().addSource(a, std::string(70000, 'n'), 0, -1));
    ASSERT_TRUE(stream.buffer().addSource(a, "fine", 0, -1));
    stream.buffer().closeSources();
    EXPECT_EQ(std::char_traits<char>::eof(), stream.get());
    EXPECT_TRUE(stream.bad());
    EXPECT_EQ(1u, runtime_.log.count("5:ZipStreamBuf: Failure during opening zip element " + a +
                                     ": OpenNewFileInZip failed: -102"))
        << runtime_.log.joined();
    for (int i = 0; i < 3; ++i) {
        stream.clear();
        EXPECT_TRUE(readArchive(stream, 100).empty());
    }
}

TEST_F(ZipStreamTest, DebugFlagLogsTheSteps) {
    const std::string a = write("a.txt", "a");
    ASSERT_TRUE(runtime_.flags.setBoolFlag("debugZipStreamNative", true, false, 0));
    util::ZipStream stream(&runtime_);
    ASSERT_TRUE(stream.buffer().addSource(a, "a.txt", 2 - 2, -1));
    stream.buffer().closeSources();
    EXPECT_EQ(0, unzipTest(save("debug.zip", readArchive(stream, 100))));
    for (const std::string& line : {"7:ZipStreamBuf: Added source file '" + a + "', start: 0, size: -1",
                                    std::string("7:ZipStreamBuf: source closed NumElements: 1 totalBytes: 1"),
                                    std::string("7:ZipStreamBuf: opening zip"), "7:ZipStreamBuf: Opening file " + a,
                                    "7:ZipStreamBuf: closing file " + a + " in zip",
                                    std::string("7:ZipStreamBuf: flushing central directory file headers"),
                                    std::string("7:ZipStreamBuf: closing zip")}) {
        EXPECT_TRUE(runtime_.log.contains(line)) << line << "\n" << runtime_.log.joined();
    }
}

TEST_F(ZipStreamTest, WithoutARuntimeNothingIsLogged) {
    const std::string a = write("a.txt", "abc");
    util::ZipStream stream(nullptr);
    EXPECT_EQ(std::char_traits<char>::eof(), stream.get());
    stream.clear();
    ASSERT_TRUE(stream.buffer().addSource(a, "a.txt", 0, -1));
    EXPECT_FALSE(stream.buffer().addSource(scratch_.at("missing"), "m", 0, -1));
    stream.buffer().closeSources();
    EXPECT_EQ(0, unzipTest(save("quiet.zip", readArchive(stream, 100))));
}

}  // namespace
