/*
 * Exercises AprFilesystem against a real scratch directory, checking results through the class
 * itself and through direct stat and file reads. The first test runs a table of labelled checks in
 * order over one shared directory tree, so files written by one case are still there for later
 * ones. The second test creates directories under two umasks and compares their permission bits
 * with the expected modes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/filesystem/AprFilesystem.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AprException.h"
#include "util/BaseException.h"

namespace {

using agent::filesystem::AprFilesystem;

// Returning a fixed text when nothing is thrown makes a missing exception show up as a failed
// comparison. Exceptions not derived from BaseException pass through to the caller.
std::string thrownMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const util::BaseException& e) {
        return e.getMessage();
    }
    return "no exception";
}

// The mask 07777 drops the file type bits, leaving permissions plus setuid, setgid and sticky. A
// failed stat gives 0, which matches neither mode expected below.
mode_t modeOf(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

TEST(AprFilesystemTest, Operations) {
    testsupport::ScratchDirectory scratch("kestrova-fs");
    const std::string dir = scratch.makeDirectory("dir", 0700);
    const std::string empty = scratch.makeDirectory("empty", 0700);
    ASSERT_EQ(0, symlink(dir.c_str(), scratch.at("dirlink").c_str()));
    AprFilesystem fs;

    struct Case {
        const char* label;
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"empty directory yields nothing", [&] { EXPECT_FALSE(fs.listDirectory(empty)->next()); }},
        {"one file",
         [&] {
             scratch.write("dir/a", "abc");
             // The doubled slash checks that listed paths come out normalised, since the entry
             // must equal dir + "/a" with single slashes.
             auto listing = fs.listDirectory(scratch.path() + "//dir");
             auto first = listing->next();
             // A failed ASSERT returns only from this lambda. It guards the dereference below, and
             // the loop still goes on to the next case.
             ASSERT_TRUE(first);
             EXPECT_EQ(dir + "/a", first->string());
             EXPECT_FALSE(listing->next());
             EXPECT_EQ(3u, fs.fileSize(dir + "/a"));
             std::string content;
             fs.openFile(dir + "/a")->stream() >> content;
             EXPECT_EQ("abc", content);
             // Opening a missing file is expected not to throw; the failure shows only in the
             // stream state.
             EXPECT_TRUE(fs.openFile(dir + "/none")->stream().fail());
         }},
        {"types",
         [&] {
             EXPECT_EQ(agent::filesystem::directory_file, fs.status(scratch.at("dirlink")));
             EXPECT_EQ(agent::filesystem::symlink_file, fs.symlinkStatus(scratch.at("dirlink")));
             EXPECT_TRUE(fs.exists(scratch.at("dirlink")));
             EXPECT_FALSE(fs.exists(scratch.at("nothing")));
         }},
        {"missing path",
         [&] {
             const std::string message = thrownMessage([&] { fs.status(scratch.at("nothing")); });
             // Position 0 means the message must begin with the quoted path, not merely contain
             // it.
             EXPECT_EQ(0u, message.find("path '" + scratch.at("nothing") + "' ")) << message;
             EXPECT_THROW(fs.listDirectory(scratch.at("nothing")), util::AprException);
         }},
        {"existing directory", [&] { EXPECT_NO_THROW(fs.create_directory(dir)); }},
        {"move replaces",
         [&] {
             scratch.write("from", "new");
             scratch.write("to", "old");
             fs.move_file(scratch.at("from"), scratch.at("to"));
             EXPECT_EQ("new", testsupport::readFile(scratch.at("to")));
             EXPECT_FALSE(fs.exists(scratch.at("from")));
             // The first move took the source away, so repeating it has nothing to move.
             EXPECT_THROW(fs.move_file(scratch.at("from"), scratch.at("to")), util::AprException);
         }},
        {"remove_all",
         [&] {
             scratch.write("tree/x/y", "1");
             fs.remove_all(scratch.at("tree"));
             EXPECT_FALSE(fs.exists(scratch.at("tree")));
             // The tree is already gone, so the second removal must throw, with the bare path as
             // its whole message.
             EXPECT_EQ(scratch.at("tree"), thrownMessage([&] { fs.remove_all(scratch.at("tree")); }));
         }},
        {"path type",
         [&] {
             const agent::filesystem::path_type path = agent::filesystem::path_type("/a") / "b";
             EXPECT_EQ("/a/b", path.string());
             EXPECT_EQ("b", path.filename().string());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.check();
    }
}

TEST(AprFilesystemTest, NewDirectoriesGetExactModesWhateverTheUmask) {
    testsupport::ScratchDirectory scratch("kestrova-fsmode");
    // Mask 077 would cut 0755 down to 0700 if the mode were left to mkdir alone, so the shared
    // directory shows whether the mode is set exactly.
    for (mode_t mask : {mode_t(077), mode_t(022)}) {
        const mode_t previous = umask(mask);
        AprFilesystem shared;
        AprFilesystem privateData(AprFilesystem::PRIVATE_DIRECTORY_PERMISSIONS);
        const std::string suffix = std::to_string(mask);
        shared.create_directory(scratch.at("shared" + suffix));
        privateData.create_directory(scratch.at("private" + suffix));
        // The umask belongs to the whole process, so it is put back before any expectation runs.
        umask(previous);
        EXPECT_EQ(0755u, modeOf(scratch.at("shared" + suffix))) << mask;
        EXPECT_EQ(0700u, modeOf(scratch.at("private" + suffix))) << mask;
    }
}

}  // namespace
