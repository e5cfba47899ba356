/*
 * Exercises path handling in two layers: pure text operations such as normalizing, splitting and
 * joining, and operations on real files and directories. The file tests work below a temporary
 * directory supplied by their fixture and compare the outcome with what stat, realpath or a read
 * of the file reports. Directory creation reports to callbacks that append to one shared list,
 * which has to be cleared before each run that examines it. Umask and working directory belong to
 * the whole process, so the test that changes them puts them back.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "util/Path.h"

using util::Path;

TEST(PathTest, normalizeTable) {
    // A ".." cancels the name before it. In "a/b/../../.." the first two use up b and a, and the
    // third has nothing left to cancel, which gives "./..". Input that starts with ".." keeps its
    // form without the "./". Backslashes become slashes, a "//?/" prefix is dropped, a bare drive
    // gains its slash, and an empty path stays empty.
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {{"/..", "/"},
                 {"./..", "./.."},
                 {"../..", "../.."},
                 {"/./..", "/"},
                 {"/../..", "/"},
                 {"/.", "/"},
                 {"a/..", "."},
                 {"a/b/..", "a"},
                 {"/a/b/../c", "/a/c"},
                 {"a/./b", "a/b"},
                 {"a/../..", "./.."},
                 {"../../..", "../../.."},
                 {"//a//b//", "/a/b"},
                 {"a\\b\\c", "a/b/c"},
                 {"C:/a/..", "C:/"},
                 {"C:", "C:/"},
                 {"//?/C:/a/../b", "C:/b"},
                 {"", ""},
                 {"///", "/"},
                 {"a/", "a"},
                 {"C:/", "C:/"},
                 {"/a/b/c/../../d/./e", "/a/d/e"},
                 {"a/b/../../..", "./.."},
                 // A ".." at the root stays at the root, with one separator.
                 {"/../x", "/x"},
                 {"/../../x/y", "/x/y"},
                 {"C:/../x", "C:/x"}};
    for (const Case& c : cases) EXPECT_EQ(c.expected, Path::normalize(c.input)) << c.input;
}

TEST(PathTest, partsAndParents) {
    EXPECT_TRUE(Path::isRoot("/"));
    EXPECT_TRUE(Path::isRoot("C:/"));
    EXPECT_FALSE(Path::isRoot("C:"));
    // The argument type matters: the literal "C:" is not a root, while the same text as a
    // std::string is one. Changing the type at a call can therefore change the answer.
    EXPECT_TRUE(Path::isRoot(std::string("C:")));
    EXPECT_TRUE(Path::isAbsolute("C:a"));
    EXPECT_FALSE(Path::isAbsolute("a/b"));
    // Unescaped, the argument is \\?\C: with 4 characters of prefix and 2 of drive, so 6.
    EXPECT_EQ(6u, Path::rootLength("\\\\?\\C:"));

    // A relative single name is returned as its own parent. The creation inside a removed working
    // directory further down depends on this.
    EXPECT_EQ("a", Path::getParent("a", 1));
    EXPECT_EQ("/a", Path::getParent("/a/b/c", 2));
    EXPECT_EQ("/", Path::getParent("/a", 1));
    EXPECT_EQ("C:/", Path::getParent("C:/a", 1));
    // Going up stops at the root, however many levels are asked for.
    EXPECT_EQ("/", Path::getParent("/", 3));
    // Zero levels up still normalizes: the doubled and the trailing separator disappear.
    EXPECT_EQ("/a/b", Path::getParent("/a//b/", 0));
    EXPECT_EQ("b", Path::getFileName("a/b/"));
    EXPECT_EQ("/", Path::getFileName("/"));
    EXPECT_EQ("x", Path::getFileName("x"));

    // Only the last dot of the file name starts the extension, so "a.b.c" gives "a.b" and ".c". A
    // dot in a directory name does not count, and ".hidden" is all extension with an empty name.
    // The directory keeps its trailing separator.
    struct SplitCase {
        const char* path;
        const char* directory;
        const char* name;
        const char* extension;
    } splits[] = {{"/var/log/x.log", "/var/log/", "x", ".log"},
                  {"/x/.hidden", "/x/", "", ".hidden"},
                  {"/d.d/x", "/d.d/", "x", ""},
                  {"x", "", "x", ""},
                  {"a.b.c", "", "a.b", ".c"}};
    for (const SplitCase& c : splits) {
        std::string directory, name, extension;
        Path::split(c.path, directory, name, extension);
        EXPECT_EQ(c.directory, directory) << c.path;
        EXPECT_EQ(c.name, name) << c.path;
        EXPECT_EQ(c.extension, extension) << c.path;
    }
    EXPECT_EQ("/a/b", Path::join("b", "/a"));
    // A path that is already absolute ignores the base directory.
    EXPECT_EQ("/c", Path::join("/c", "/a"));
    EXPECT_EQ(0, Path::getDepth("/"));
    // A name directly below the root has the same depth as the root itself; the count goes up from
    // the second level on.
    EXPECT_EQ(0, Path::getDepth("/a"));
    EXPECT_EQ(1, Path::getDepth("/a/b"));
}

class PathFileTest : public filetest::TemporaryDirectoryTest {};

namespace {
// Filled by both callbacks in the order of creation, so comparing the whole vector also checks
// that parents come before children.
std::vector<std::string> createdDirectories;
int recordCreation(const char* path) {
    createdDirectories.push_back(path);
    return 0;
}
// Records the path like recordCreation, but its non-zero value has to stop the creation and come
// back unchanged as the status.
int refuseCreation(const char* path) {
    createdDirectories.push_back(path);
    return 99;
}
// The mask removes the file type bits and keeps the permission, set-id and sticky bits. A failed
// stat gives 0, which matches none of the modes expected below.
mode_t pathModeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}
}  // namespace

TEST_F(PathFileTest, makeDirectoriesSetsExactModesUnderUmask) {
    // A umask of 077 would cut a requested 0755 down to 0700, so finding 0755 proves that the mode
    // is set regardless of the umask. Permissions are passed as hexadecimal digits that read like
    // the octal mode: 0x755 stands for 0755.
    mode_t previous = umask(077);
    createdDirectories.clear();
    std::string deep = at("a/b/c");
    EXPECT_EQ(APR_SUCCESS, Path::makeDirectories(deep, 0x755, pool_, recordCreation, false));
    umask(previous);
    EXPECT_EQ((std::vector<std::string>{at("a"), at("a/b"), at("a/b/c")}), createdDirectories);
    for (const char* name : {"a", "a/b", "a/b/c"}) EXPECT_EQ(0755u, pathModeOf(at(name))) << name;

    // An existing directory: success, neither permissions nor callback applied.
    createdDirectories.clear();
    EXPECT_EQ(APR_SUCCESS, Path::makeDirectory(deep, 0x700, pool_, recordCreation, true));
    EXPECT_TRUE(createdDirectories.empty());
    EXPECT_EQ(0755u, pathModeOf(deep));

    // A file of that name is not a directory.
    testsupport::writeFile(at("plain"), "x");
    EXPECT_NE(APR_SUCCESS, Path::makeDirectory(at("plain"), 0x755, pool_, nullptr, false));
    EXPECT_NE(APR_SUCCESS, Path::makeDirectories(at("plain"), 0x755, pool_, nullptr, false));
    EXPECT_NE(APR_SUCCESS, Path::makeDirectories(at("plain/sub"), 0x755, pool_, nullptr, false));

    // The first non-zero callback result stops the creation, also for a parent.
    createdDirectories.clear();
    EXPECT_EQ(99, Path::makeDirectories(at("x/y"), 0x700, pool_, refuseCreation, true));
    EXPECT_EQ(std::vector<std::string>{at("x")}, createdDirectories);
    EXPECT_FALSE(Path::exists(at("x/y"), pool_));

    EXPECT_EQ(17, Path::makeDirectories("", 0x700, pool_, nullptr, false));
    // A relative single name is its own parent: inside a removed working
    // directory its creation fails with ENOENT and no parent can be formed.
    char* cwd = getcwd(nullptr, 0);
    ASSERT_EQ(0, mkdir(at("gone").c_str(), 0700));
    ASSERT_EQ(0, chdir(at("gone").c_str()));
    // Linux allows an empty directory to be removed while it is the working directory; relative
    // creation in it then fails.
    ASSERT_EQ(0, rmdir(at("gone").c_str()));
    EXPECT_EQ(22, Path::makeDirectories("single", 0x700, pool_, nullptr, false));
    // Later tests share this process and would otherwise start in a directory that no longer
    // exists. The saved path was allocated by getcwd and has to be freed here.
    ASSERT_EQ(0, chdir(cwd));
    free(cwd);
}

TEST_F(PathFileTest, createDirectoriesAdjustsExistingPermissions) {
    EXPECT_EQ(20024, Path::createDirectories("", 0x700, nullptr));
    EXPECT_EQ(APR_SUCCESS, Path::createDirectories(at("n/m"), 0x750, nullptr));
    EXPECT_EQ(0750u, pathModeOf(at("n/m")));
    EXPECT_EQ(APR_SUCCESS, Path::createDirectories(at("n/m"), 0x750, nullptr));
    // Unlike makeDirectory, which leaves an existing directory's mode alone, createDirectories
    // applies the new one: 0750 becomes 0700.
    EXPECT_EQ(APR_SUCCESS, Path::createDirectories(at("n/m"), 0x700, nullptr));
    EXPECT_EQ(0700u, pathModeOf(at("n/m")));
}

TEST_F(PathFileTest, inheritedPermissions) {
    ASSERT_EQ(0, mkdir(at("p").c_str(), 0750));
    // The umask can remove bits from the mode given to mkdir; chmod sets it exactly.
    ASSERT_EQ(0, chmod(at("p").c_str(), 0750));
    // Neither "new" nor "deeper" exists, so the mode comes from the nearest existing ancestor, p.
    // A file loses the execute bits, turning 750 into 640. For a directory each digit with read
    // also gets execute, so 640 below becomes 750.
    EXPECT_EQ(0x750, Path::getInheritedPermissions(at("p/new/deeper"), true));
    EXPECT_EQ(0x640, Path::getInheritedPermissions(at("p/new/file"), false));
    ASSERT_EQ(0, chmod(at("p").c_str(), 0640));
    EXPECT_EQ(0x750, Path::getInheritedPermissions(at("p/x"), true));
    EXPECT_EQ(0x640, Path::getPermissions(at("p"), pool_));
    EXPECT_THROW(Path::getPermissions(at("missing"), pool_), std::exception);
}

TEST_F(PathFileTest, removeRecursiveNeverLeavesTheTree) {
    std::string outside = at("outside");
    ASSERT_EQ(0, mkdir(outside.c_str(), 0700));
    testsupport::writeFile(outside + "/keep", "k");
    std::string tree = at("tree");
    ASSERT_EQ(0, mkdir(tree.c_str(), 0700));
    ASSERT_EQ(0, mkdir((tree + "/sub").c_str(), 0700));
    testsupport::writeFile(tree + "/sub/f", "f");
    // One link leads to a directory and one to a file, both outside the tree. Following either
    // during removal would endanger "keep", whose content is checked afterwards.
    ASSERT_EQ(0, symlink(outside.c_str(), (tree + "/link").c_str()));
    ASSERT_EQ(0, symlink((outside + "/keep").c_str(), (tree + "/sub/filelink").c_str()));
    EXPECT_TRUE(Path::removeRecursive(tree));
    EXPECT_FALSE(Path::exists(tree, pool_));
    EXPECT_EQ("k", testsupport::readFile(outside + "/keep"));

    // A link given directly is removed, its target kept.
    ASSERT_EQ(0, symlink(outside.c_str(), at("direct").c_str()));
    EXPECT_TRUE(Path::removeRecursive(at("direct")));
    EXPECT_TRUE(Path::exists(outside + "/keep", pool_));

    testsupport::writeFile(at("plain"), "x");
    EXPECT_TRUE(Path::removeRecursive(at("plain")));
    EXPECT_FALSE(Path::exists(at("plain"), pool_));
    EXPECT_FALSE(Path::removeRecursive(at("plain")));
}

TEST_F(PathFileTest, removeRecursiveGoesOnAfterAFailure) {
    if (geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
    std::string tree = at("tree");
    ASSERT_EQ(0, mkdir(tree.c_str(), 0700));
    ASSERT_EQ(0, mkdir((tree + "/locked").c_str(), 0700));
    testsupport::writeFile(tree + "/locked/f", "f");
    testsupport::writeFile(tree + "/a", "a");
    testsupport::writeFile(tree + "/z", "z");
    // Mode 0500 still lets the directory be listed and entered, but nothing in it can be unlinked.
    // Its file must survive, while the siblings a and z must go in whatever order the entries are
    // read.
    ASSERT_EQ(0, chmod((tree + "/locked").c_str(), 0500));
    EXPECT_FALSE(Path::removeRecursive(tree));
    EXPECT_FALSE(Path::exists(tree + "/a", pool_));
    EXPECT_FALSE(Path::exists(tree + "/z", pool_));
    EXPECT_TRUE(Path::exists(tree + "/locked/f", pool_));
}

TEST_F(PathFileTest, resolve) {
    ASSERT_EQ(0, mkdir(at("real").c_str(), 0700));
    ASSERT_EQ(0, symlink(at("real").c_str(), at("link").c_str()));
    std::string out = "stale";
    // The path runs through the link, back to the parent and through the link again, and must end
    // at the real directory. The expected value comes from realpath too, so symbolic links above
    // the temporary directory do not disturb the comparison.
    util::Result result = Path::resolve(at("link/../link"), out);
    EXPECT_TRUE(result.isSuccess());
    char* expected = realpath(at("real").c_str(), nullptr);
    EXPECT_EQ(expected, out);
    free(expected);
    result = Path::resolve(at("missing/y"), out);
    EXPECT_FALSE(result.isSuccess());
    // A failure empties the output, so the path from the successful call before cannot be mistaken
    // for a result.
    EXPECT_EQ("", out);
    EXPECT_EQ("resolve: Function call 'realpath('" + at("missing/y") + "', ..)' failed: No such file or directory",
              result.getMessage());
}

TEST_F(PathFileTest, existsUnlinkRenameAndTemp) {
    testsupport::writeFile(at("f"), "1");
    EXPECT_TRUE(Path::exists(at("f"), pool_));
    // The check also works without a pool.
    EXPECT_TRUE(Path::exists(at("f"), nullptr));
    EXPECT_TRUE(Path::rename(at("f"), at("g")));
    EXPECT_FALSE(Path::exists(at("f"), pool_));
    EXPECT_TRUE(Path::unlink(at("g")));
    EXPECT_FALSE(Path::unlink(at("g")));
    EXPECT_FALSE(Path::getCurrentWorkingDirectory().empty());
    EXPECT_FALSE(util::file::getTempDirectory(pool_).empty());
}
