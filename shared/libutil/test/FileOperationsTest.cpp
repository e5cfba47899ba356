/*
 * Tests the file helpers against real files in a fresh directory, often with dd, md5sum, ls or cat
 * as an independent judge. Loading, hashing, saving, copying, renaming and stat go through the
 * static functions of File, which take an APR pool from the fixture. Saving gets the closest look,
 * since it must either replace the target completely or leave everything as it was. The later
 * tests cover directory entries with missing fields and the owners of APR files, temporary files
 * and C streams.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "testsupport/ChildProcess.h"
#include "util/AprException.h"
#include "util/AprFile.h"
#include "util/BaseException.h"
#include "util/DirectoryEntry.h"
#include "util/File.h"
#include "util/FileStream.h"
#include "util/IndexOutOfBoundsException.h"
#include "util/TempFile.h"

using util::File;

namespace {

class FileOperationsTest : public filetest::TemporaryDirectoryTest {
protected:
    // A file of pseudo-random bytes written by dd, so that reads compare against dd too.
    std::string makeRandomFile(const std::string& name, int kibibytes) {
        std::string path = at(name);
        testsupport::runShell("dd if=/dev/urandom of='" + path + "' bs=1024 count=" + std::to_string(kibibytes) +
                              " 2>/dev/null");
        return path;
    }
    // Lists the scratch directory in the sorted order of ls. With -A names that start with a dot
    // count too, so a forgotten temporary file cannot hide. Each line break ends one name, and
    // nothing is returned for an empty directory.
    std::vector<std::string> names() {
        std::vector<std::string> result;
        std::string listing = testsupport::runShell("ls -A '" + directory_ + "'").output;
        size_t start = 0;
        for (size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
            result.push_back(listing.substr(start, end - start));
        }
        return result;
    }
};

// The callback is a plain function pointer and cannot capture anything, so the paths go into this
// shared list. A test has to clear it before it counts calls.
std::vector<std::string> callbackPaths;
int recordPath(const char* path) {
    callbackPaths.push_back(path);
    return 0;
}

}  // namespace

TEST_F(FileOperationsTest, loadsEqualDd) {
    // 3079 KiB, that is 3 MiB plus 7168 bytes, so that ranges can cross a MiB boundary and reach
    // past the end.
    std::string path = makeRandomFile("big", 3 * 1024 + 7);
    EXPECT_EQ(testsupport::readFile(path), File::load(path, pool_, 0, File::WHOLE_FILE));
    // The third range starts three bytes before 1 MiB and crosses it. The fourth starts at 3 MiB
    // and asks for 7218 bytes where only 7168 remain, so load has to return the shorter rest, as
    // dd does.
    struct Range {
        long long offset;
        long long length;
    } ranges[] = {{0, 100}, {1000, 1}, {1048576 - 3, 10}, {3 * 1048576, 7 * 1024 + 50}, {12345, 2 * 1048576 + 1}};
    for (const Range& r : ranges) {
        // The two flags make dd count skip and count in bytes, while the block size stays large
        // enough for quick reading.
        std::string expected =
            testsupport::runShell("dd if='" + path + "' bs=65536 iflag=skip_bytes,count_bytes skip=" +
                                  std::to_string(r.offset) + " count=" + std::to_string(r.length) + " 2>/dev/null")
                .output;
        std::string loaded = File::load(path, pool_, r.offset, static_cast<apr_size_t>(r.length));
        EXPECT_EQ(expected.size(), loaded.size()) << r.offset;
        // Compared as a plain condition, so that a failure does not print megabytes of binary
        // data.
        EXPECT_TRUE(expected == loaded) << r.offset;
    }
    std::vector<unsigned char> bytes = File::loadBytes(path, pool_, 5, 64);
    std::vector<char> chars = File::loadChars(path, pool_, 5, 64);
    std::string text = File::load(path, pool_, 5, 64);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
    EXPECT_EQ(std::string(chars.begin(), chars.end()), text);
}

TEST_F(FileOperationsTest, md5EqualsMd5sum) {
    std::string big = makeRandomFile("digest", 2 * 1024 + 3);
    testsupport::writeFile(at("empty"), "");
    for (const std::string& path : {big, at("empty")}) {
        md5_digest_t digest;
        File::md5(path, pool_, digest);
        char hex[33];
        // Each round writes two digits and a terminator; the last one starts at 30 and fills the
        // buffer exactly up to its 33rd byte.
        for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_EQ(testsupport::runShell("md5sum '" + path + "'").output.substr(0, 32), std::string(hex, 32)) << path;
    }
    md5_digest_t digest;
    EXPECT_THROW(File::md5(at("missing"), pool_, digest), util::AprException);
}

TEST_F(FileOperationsTest, loadBoundaries) {
    testsupport::writeFile(at("small"), "hello");
    EXPECT_EQ("", File::load(at("small"), pool_, 0, 0));
    // An offset equal to the size is allowed and gives an empty result; only one beyond it, 6 for
    // these five bytes, is an error.
    EXPECT_EQ("", File::load(at("small"), pool_, 5, File::WHOLE_FILE));
    EXPECT_EQ("llo", File::load(at("small"), pool_, 2, File::WHOLE_FILE));
    try {
        File::load(at("small"), pool_, 6, 1);
        ADD_FAILURE() << "no exception";
    } catch (const util::IndexOutOfBoundsException& e) {
        EXPECT_EQ("(offset) which is 6 > (finfo.size) which is 5", e.getMessage());
    }
    // Even a request for zero bytes opens the file, so a missing one is still reported.
    EXPECT_THROW(File::load(at("missing"), pool_, 0, 0), util::BaseException);
    testsupport::writeFile(at("empty"), "");
    EXPECT_EQ("", File::load(at("empty"), pool_, 0, File::WHOLE_FILE));
}

TEST_F(FileOperationsTest, saveWritesEverythingOrNothing) {
    std::string target = at("config.json");
    callbackPaths.clear();
    // This mask would reduce 0640 to 0600. The mode checked below is therefore reached only if
    // save sets the permissions regardless of the mask.
    mode_t previous = umask(077);
    // APR writes permissions as hexadecimal digits, so 0x640 here corresponds to the octal 0640
    // that stat returns.
    EXPECT_EQ(5u, File::save(target, "hello", 5, pool_, 0x640, recordPath));
    umask(previous);
    EXPECT_EQ("hello", testsupport::readFile(target));
    // The callback sees the temporary file first, named like the target plus six characters, and
    // then the target itself. Sharing the target's directory lets the final rename stay within one
    // file system.
    ASSERT_EQ(2u, callbackPaths.size());
    EXPECT_EQ(0u, callbackPaths[0].find(target));
    EXPECT_EQ(target.size() + 6, callbackPaths[0].size());
    EXPECT_EQ(target, callbackPaths[1]);
    struct stat info;
    ASSERT_EQ(0, ::stat(target.c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 0777);

    // The rename onto a directory fails: target untouched, no temporary left.
    ASSERT_EQ(0, mkdir(at("occupied").c_str(), 0700));
    testsupport::writeFile(at("occupied/inside"), "keep");
    try {
        File::save(at("occupied"), "new", 3, pool_, 0x600, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const util::BaseException& e) {
        // The message names both ends of the failed rename, the temporary file and the target.
        EXPECT_NE(std::string::npos, e.getMessage().find("' to '" + at("occupied") + "' "));
    }
    EXPECT_EQ("keep", testsupport::readFile(at("occupied/inside")));
    EXPECT_EQ((std::vector<std::string>{"config.json", "occupied"}), names());

    // A missing directory fails at the temporary file: nothing created.
    EXPECT_THROW(File::save(at("no/such/file"), "x", 1, pool_, 0x600, nullptr), util::BaseException);
    EXPECT_EQ((std::vector<std::string>{"config.json", "occupied"}), names());

    // A null pointer is accepted when the length is zero. The cast chooses the overload for
    // unsigned bytes.
    EXPECT_EQ(0u, File::save(at("empty"), static_cast<const unsigned char*>(nullptr), 0, pool_, 0x600, nullptr));
    EXPECT_EQ("", testsupport::readFile(at("empty")));
    const unsigned char bytes[] = {0, 1, 2};
    EXPECT_EQ(3u, File::save(target, bytes, 3, pool_, 0x600, nullptr));
    // The length is given explicitly because the content starts with a zero byte, which would end
    // a C string at once.
    EXPECT_EQ(std::string("\0\1\2", 3), testsupport::readFile(target));
}

TEST_F(FileOperationsTest, statCopyRenameAndReadability) {
    testsupport::writeFile(at("f"), "abc");
    ASSERT_EQ(0, symlink(at("f").c_str(), at("link").c_str()));
    // The third argument chooses between the link and its target: false follows it and finds a
    // regular file of three bytes, true describes the link itself.
    util::DirectoryEntry followed = File::stat(at("link"), pool_, false, APR_FINFO_TYPE | APR_FINFO_SIZE);
    EXPECT_TRUE(followed.isRegularFile());
    EXPECT_EQ(3, followed.getSize());
    util::DirectoryEntry link = File::stat(at("link"), pool_, true, APR_FINFO_TYPE);
    EXPECT_EQ(APR_LNK, link.getType());
    EXPECT_FALSE(link.isDirectory());
    EXPECT_THROW(File::stat(at("missing"), pool_, false, APR_FINFO_TYPE), util::BaseException);

    callbackPaths.clear();
    File::copy(at("f"), at("g"), pool_, APR_FPROT_FILE_SOURCE_PERMS, recordPath);
    // Copying reports only the destination, in contrast to save, which also reports its temporary
    // file.
    EXPECT_EQ(std::vector<std::string>{at("g")}, callbackPaths);
    EXPECT_EQ("abc", testsupport::readFile(at("g")));
    File::rename(at("g"), at("h"), pool_);
    EXPECT_TRUE(File::isReadable(at("h"), pool_));
    EXPECT_FALSE(File::isReadable(at("g"), pool_));
    try {
        File::copy(at("missing"), at("x"), pool_, APR_FPROT_OS_DEFAULT, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const util::BaseException& e) {
        EXPECT_EQ(0u, e.getMessage().find("File/Path='" + at("missing") + "' to '" + at("x") + "' : "));
    }
}

TEST_F(FileOperationsTest, entryAccessorsRefuseMissingFields) {
    apr_finfo_t info{};
    // The valid mask decides what may be read. Fields outside it are refused even though the
    // zeroed structure would have a value to return.
    info.valid = APR_FINFO_NAME | APR_FINFO_TYPE;
    info.name = "b";
    info.filetype = APR_DIR;
    util::DirectoryEntry entry("/a/", info);
    EXPECT_EQ("b", entry.getName());
    EXPECT_TRUE(entry.isDirectory());
    EXPECT_EQ("/a/b", entry.getFullPath());
    // With or without a trailing slash on the directory, the full path gets exactly one separator.
    EXPECT_EQ("/a/b", util::DirectoryEntry("/a", info).getFullPath());
    // The accessors throw before returning anything, and the text names the missing flag. A
    // default-constructed entry has no valid field, so even name and type are refused.
    struct Case {
        std::function<void()> access;
        const char* text;
    } cases[] = {{[&] { entry.getSize(); }, "APR_FINFO_SIZE not valid"},
                 {[&] { entry.getChangeTime(); }, "APR_FINFO_CTIME not valid"},
                 {[&] { entry.getModificationTime(); }, "APR_FINFO_MTIME not valid"},
                 {[&] { util::DirectoryEntry().getName(); }, "APR_FINFO_NAME not valid"},
                 {[&] { util::DirectoryEntry().isRegularFile(); }, "APR_FINFO_TYPE not valid"}};
    for (const Case& c : cases) {
        try {
            c.access();
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(c.text, e.what());
        }
    }
}

TEST_F(FileOperationsTest, aprFileAndTempFile) {
    util::AprFile file;
    EXPECT_EQ(APR_SUCCESS, file.open(at("w").c_str(), APR_FOPEN_WRITE | APR_FOPEN_CREATE, APR_FPROT_OS_DEFAULT, pool_));
    EXPECT_NE(nullptr, file.get());
    EXPECT_EQ(APR_SUCCESS, file.close());
    // Closing again is harmless and reports success, so callers need not remember whether they
    // already did.
    EXPECT_EQ(APR_SUCCESS, file.close());
    EXPECT_NE(APR_SUCCESS, file.open(at("no/w").c_str(), APR_FOPEN_READ, APR_FPROT_OS_DEFAULT, pool_));
    // After a failed open the object holds no handle, not even the earlier one.
    EXPECT_EQ(nullptr, file.get());

    std::string name;
    {
        // The six X characters are replaced by a unique ending, so the length stays the same. The
        // file exists as long as the object does and is gone after the block.
        util::TempFile temp(at("tmpXXXXXX"), pool_, 0);
        name = temp.getPath();
        EXPECT_EQ(at("tmp").size() + 6, name.size());
        EXPECT_NE(at("tmpXXXXXX"), name);
        EXPECT_TRUE(File::isReadable(name, pool_));
    }
    EXPECT_FALSE(File::isReadable(name, pool_));
    EXPECT_THROW(util::TempFile(at("no/tmpXXXXXX"), pool_, 0), util::BaseException);
}

// The owner closes a stream on every way out; closeStream reports what only
// the close can tell: the buffered end that did not reach the file.
TEST_F(FileOperationsTest, streamOwnerClosesAndReportsALostBufferedEnd) {
    const std::string path = at("stream");
    {
        // No explicit close here: the four bytes are still buffered and reach the file when the
        // owner goes out of scope.
        util::FileStream stream(std::fopen(path.c_str(), "w"));
        ASSERT_TRUE(stream);
        ASSERT_GE(std::fputs("kept", stream.get()), 0);
    }
    EXPECT_EQ("kept", testsupport::runShell("cat '" + path + "'").output);

    // Every write to this Linux device fails for lack of space, but four bytes fit the buffer and
    // nothing is written before the close.
    util::FileStream full(std::fopen("/dev/full", "w"));
    ASSERT_TRUE(full);
    ASSERT_GE(std::fputs("lost", full.get()), 0);  // buffered: the loss shows only at the close
    EXPECT_FALSE(util::closeStream(full));
    // The owner gives up the stream even when closing fails; a second fclose on the same stream
    // would be undefined.
    EXPECT_FALSE(full);

    util::FileStream plain(std::fopen(path.c_str(), "a"));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(util::closeStream(plain));
}
