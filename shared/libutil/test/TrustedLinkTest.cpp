#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "testsupport/ScratchDirectory.h"
#include "util/TrustedFile.h"

namespace {

// A file that decides whom to believe, reached through links: each link's
// folder and the file's may be written by nobody else, the sticky bit
// notwithstanding; folders above them may be sticky. The answer names the
// first part that is not trusted.
TEST(TrustedLinkTest, judgesTheFileEveryLinkAndTheFoldersHoldingThem) {
    struct Case {
        const char* name;
        // Lays out the scratch folder; returns the path to judge.
        std::function<std::string(const testsupport::ScratchDirectory&)> arrange;
        // The answer with the scratch folder as "@"; empty when trusted.
        std::string expected;
    };
    const auto file = [](const testsupport::ScratchDirectory& scratch, const std::string& name, mode_t mode) {
        const std::string path = scratch.write(name, "certificates\n");
        ::chmod(path.c_str(), mode);
        return path;
    };
    const auto link = [](const std::string& target, const std::string& path) {
        EXPECT_EQ(0, ::symlink(target.c_str(), path.c_str())) << path;
        return path;
    };
    const Case cases[] = {
        {"a file of this user's", [&](const auto& s) { return file(s, "ca.pem", 0644); }, ""},
        {"a file others may write", [&](const auto& s) { return file(s, "ca.pem", 0666); },
         "file '@/ca.pem' writable by group or others"},
        {"a relative link to a trusted file, through a sticky folder above",
         [&](const auto& s) {
             s.makeDirectory("shared", 01777);
             s.makeDirectory("shared/own", 0755);
             file(s, "shared/own/ca.pem", 0644);
             return link("shared/own/ca.pem", s.at("ca.pem"));
         },
         ""},
        {"a link to a file in a sticky folder others may write",
         [&](const auto& s) {
             s.makeDirectory("shared", 01777);
             file(s, "shared/ca.pem", 0644);
             return link(s.at("shared/ca.pem"), s.at("ca.pem"));
         },
         "folder '@/shared' writable by group or others"},
        {"a link in a folder others may write",
         [&](const auto& s) {
             file(s, "ca.pem", 0644);
             s.makeDirectory("open", 0777);
             return link("../ca.pem", s.at("open/ca.pem"));
         },
         "folder '@/open' writable by group or others"},
        {"a link to a folder",
         [&](const auto& s) {
             s.makeDirectory("folder", 0755);
             return link("folder", s.at("ca.pem"));
         },
         "file '@/folder' not a regular file"},
        {"links in a loop",
         [&](const auto& s) {
             link("b.pem", s.at("a.pem"));
             return link("a.pem", s.at("b.pem"));
         },
         "'@/b.pem': too many links"},
    };
    for (const Case& c : cases) {
        testsupport::ScratchDirectory scratch("kestrova-trusted-link");
        std::string expected = c.expected;
        for (std::size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, scratch.path());
        const std::string path = c.arrange(scratch);
        EXPECT_EQ(expected, util::file::whyUntrustedLinked(path)) << c.name;
        // Opening it judges the same, and opens only what passes.
        std::string why;
        const util::FileDescriptor opened = util::file::openTrustedLinked(path, why);
        EXPECT_EQ(expected, why) << c.name;
        EXPECT_EQ(expected.empty(), opened.get() >= 0) << c.name;
    }
}

// The file opened is judged where it lies, a folder link's target and the
// folders above it too, and what is read later is that file, whatever its
// path names by then.
TEST(TrustedLinkTest, anOpenedFileIsJudgedWhereItLiesAndReadAsJudged) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root makes a folder another user's";
    testsupport::ScratchDirectory scratch("kestrova-trusted-open", 0755);
    scratch.makeDirectory("theirs", 0755);
    scratch.makeDirectory("theirs/own", 0755);
    scratch.write("theirs/own/ca.pem", "certificates\n");
    ASSERT_EQ(0, ::chown(scratch.at("theirs").c_str(), 65534, 65534));
    ASSERT_EQ(0, ::symlink(scratch.at("theirs/own").c_str(), scratch.at("linked").c_str()));
    std::string why;
    EXPECT_LT(util::file::openTrustedLinked(scratch.at("linked/ca.pem"), why).get(), 0);
    EXPECT_EQ("folder '" + scratch.at("theirs") + "' owned by another user", why);

    scratch.makeDirectory("mine", 0755);
    scratch.write("mine/ca.pem", "judged\n");
    ASSERT_EQ(0, ::symlink(scratch.at("mine").c_str(), scratch.at("followed").c_str()));
    const util::FileDescriptor opened = util::file::openTrustedLinked(scratch.at("followed/ca.pem"), why);
    ASSERT_GE(opened.get(), 0) << why;
    ASSERT_EQ(0, ::rename(scratch.at("mine").c_str(), scratch.at("gone").c_str()));
    scratch.write("mine/ca.pem", "swapped\n");
    EXPECT_EQ("judged\n", testsupport::readFile(util::file::descriptorPath(opened.get())));
}

// Code below a folder others may write is refused, its sticky bit
// notwithstanding, but in the storage the agent writes, whose shared folders
// are sticky.
TEST(TrustedLinkTest, aStickyFolderPassesOnlyWithinTheStorage) {
    testsupport::ScratchDirectory scratch("kestrova-trusted-within");
    for (const char* top : {"home", "storage"}) {
        scratch.makeDirectory(top, 0755);
        scratch.makeDirectory(std::string(top) + "/shared", 01777);
        scratch.makeDirectory(std::string(top) + "/shared/own", 0755);
        scratch.write(std::string(top) + "/shared/own/library.so", "code");
    }
    const std::vector<std::string> tops = {scratch.at("storage"), scratch.at("home")};
    EXPECT_EQ("folder '" + scratch.at("home/shared") + "' writable by group or others",
              util::file::whyUntrustedWithin(scratch.at("home/shared/own/library.so"), tops, scratch.at("storage")));
    EXPECT_EQ("",
              util::file::whyUntrustedWithin(scratch.at("storage/shared/own/library.so"), tops, scratch.at("storage")));
}

}  // namespace
