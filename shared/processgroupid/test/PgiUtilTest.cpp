/*
 * Gives small fixed inputs to the pgiutil helpers and checks results at their limits: text
 * searches, bounded copies, path cleanup, link resolution under a root prefix, splitting, argument
 * and environment lookups, and file readers. The tests share no state, and those that need files
 * build them in a ScratchDirectory of their own, which also serves as the root prefix for the link
 * tests. Results that a helper allocates are compared first and then released with std::free,
 * while results written to a caller's buffer need no release.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PgiTestSupport.h"
#include "processgroupid/PgiUtil.h"

using namespace processgroupid;

namespace {

// Copies the null-terminated pointer array into strings, so one comparison covers count and
// content. A null array also gives an empty vector, so callers that must tell failure from "no
// parts" compare the pointer itself.
std::vector<std::string> elements(char** parts) {
    std::vector<std::string> out;
    for (size_t i = 0; parts != nullptr && parts[i] != nullptr; ++i) out.emplace_back(parts[i]);
    return out;
}

}  // namespace

TEST(PgiUtilTest, textTestsAndSearches) {
    EXPECT_TRUE(pgiutil_startsWithIgnoreCase("Catalina", "cAT"));
    EXPECT_TRUE(pgiutil_startsWithIgnoreCase("x", ""));
    EXPECT_FALSE(pgiutil_startsWithIgnoreCase("ca", "cat"));
    // A null text fails even with the empty prefix, which matches any real text.
    EXPECT_FALSE(pgiutil_startsWithIgnoreCase(nullptr, ""));
    EXPECT_TRUE(pgiutil_endsWithIgnoreCase("app.JAR", ".jar"));
    // The suffix is longer than the text, so a comparison counted back from the end would start
    // before the text.
    EXPECT_FALSE(pgiutil_endsWithIgnoreCase("ar", ".jar"));
    const char* text = "Catalina.jar";
    // The result points into the searched text, not to a copy: "Catalina." takes nine characters,
    // so the match starts at offset 9.
    EXPECT_EQ(text + 9, pgiutil_findIgnoreCase(text, "JAR"));
    EXPECT_EQ(text, pgiutil_findIgnoreCase(text, ""));
    EXPECT_EQ(nullptr, pgiutil_findIgnoreCase("ab", "abc"));
    const char data[] = {'a', '\0', 'b', 'c'};
    // The data is measured by its length and has no terminator; the search must pass the NUL at
    // index 1 to find "bc" at index 2.
    EXPECT_EQ(data + 2, pgiutil_findBytes(data, 4, "bc", 2));
    EXPECT_EQ(nullptr, pgiutil_findBytes(data, 4, "bcd", 0));

    char padded[] = "  x  ";
    EXPECT_STREQ("x", pgiutil_trim(padded));
    char blanks[] = "   ";
    EXPECT_STREQ("", pgiutil_trim(blanks));
    // Only the first three characters are taken and then reversed, "abc" to "cba". The copy
    // belongs to the caller.
    char* reversed = pgiutil_reverseCopy("abcdef", 3);
    EXPECT_STREQ("cba", reversed);
    std::free(reversed);
    // Twelve bytes just hold the longest 32-bit value: "-2147483648" has 11 characters, plus the
    // terminator.
    char number[12];
    EXPECT_STREQ("-42", pgiutil_intToString(-42, number));
    // INT32_MIN has no positive counterpart in 32 bits, so a conversion that simply negates the
    // number would overflow.
    EXPECT_STREQ("-2147483648", pgiutil_intToString(INT32_MIN, number));
}

TEST(PgiUtilTest, boundedCopiesAndPathPieces) {
    char small[4];
    // The size includes the terminator, so four bytes keep three characters.
    pgiutil_copyString(small, "abcdef", sizeof small);
    EXPECT_STREQ("abc", small);
    // A null source empties the target, so the old "abc" does not stay behind.
    pgiutil_copyString(small, nullptr, sizeof small);
    EXPECT_STREQ("", small);
    char joined[6] = "ab";
    // The size is that of the whole buffer, not of the free part: after "ab" and with one byte for
    // the terminator, three of the five characters fit.
    pgiutil_appendString(joined, sizeof joined, "cdefg");
    EXPECT_STREQ("abcde", joined);
    pgiutil_appendString(joined, sizeof joined, "x");
    EXPECT_STREQ("abcde", joined);

    EXPECT_STREQ("b", pgiutil_baseName("/a/b"));
    EXPECT_STREQ("ab", pgiutil_baseName("ab"));
    EXPECT_STREQ("", pgiutil_baseName("/a/"));
    char cut[] = "/a/b";
    EXPECT_TRUE(pgiutil_cutAtLastSlash(cut));
    EXPECT_STREQ("/a", cut);
    // The root is the exception to dropping the slash, since the path would otherwise become
    // empty.
    char slash[] = "/";
    pgiutil_dropTrailingSlash(slash);
    EXPECT_STREQ("/", slash);

    struct {
        const char* path;
        bool absolute;
    } cases[] = {{"/x", true}, {"C:\\app", true}, {"c:/app", true}, {"C:", false}, {"1:/x", false}, {"", false}};
    // A drive path needs a letter, a colon and a slash of either kind, so "C:" and "1:/x" are not
    // absolute.
    for (const auto& c : cases) EXPECT_EQ(c.absolute, pgiutil_isAbsolutePath(c.path)) << c.path;
    char out[64];
    pgiutil_joinPath("bin/x", "/opt", out, sizeof out);
    EXPECT_STREQ("/opt/bin/x", out);
    // An absolute path wins over the directory, which is then left out.
    pgiutil_joinPath("/etc/x", "/opt", out, sizeof out);
    EXPECT_STREQ("/etc/x", out);
}

TEST(PgiUtilTest, lexicalPathCleanup) {
    struct {
        const char* path;
        const char* cleaned;
    } cases[] = {
        {"/a//b/../c/./d/", "/a/c/d"}, {"/opt/x/", "/opt/x"}, {"/a/b/.", "/a/b"}, {"/../x", "/x"},
        {"/a/.b/..b", "/a/.b/..b"},    {"/a/..", "/"},        {"/", "/"},
    };
    for (const auto& c : cases) {
        char out[64];
        // With false as the last argument only the text is worked on, so none of these paths has
        // to exist. In "/a//b/../c/./d/" the ".." removes b and the result is "/a/c/d"; at the
        // root ".." has nothing to remove, and ".b" and "..b" are ordinary names.
        EXPECT_TRUE(pgiutil_resolvePath("/", "/", c.path, out, sizeof out, false));
        EXPECT_STREQ(c.cleaned, out) << c.path;
    }
}

TEST(PgiUtilTest, realPathUnderRootFollowsLinksUnderThePrefix) {
    ScratchDirectory root;
    root.makeDirectory("srv", 0755);
    // srv/app and opt/app both exist so that the later ".." case can tell two readings apart:
    // cutting the text gives /srv/app, following the link "current" first gives /opt/app.
    root.makeDirectory("srv/app", 0755);
    root.makeDirectory("srv/bin", 0755);
    root.makeDirectory("opt", 0755);
    root.makeDirectory("opt/real", 0755);
    root.makeDirectory("opt/app", 0755);
    // An absolute link resolves under the prefix, not in this file system.
    ASSERT_EQ(0, symlink("/opt/real", (root.path() + "/srv/current").c_str()));
    char out[PGIUTIL_PATH_SIZE];
    // A relative path starts at the given working directory, here /srv, and the result is reported
    // without the root prefix.
    ASSERT_NE(nullptr, pgiutil_realPathUnderRoot(root.path().c_str(), "/srv", "app/../bin", out));
    EXPECT_STREQ("/srv/bin", out);
    ASSERT_NE(nullptr, pgiutil_realPathUnderRoot(root.path().c_str(), "/", "/srv/current/", out));
    EXPECT_STREQ("/opt/real", out);
    // With a null buffer the function allocates the result, and the caller frees it.
    char* allocated = pgiutil_realPathUnderRoot(root.path().c_str(), "/", "/srv/current/../app", nullptr);
    ASSERT_NE(nullptr, allocated);
    EXPECT_STREQ("/opt/app", allocated);  // ".." applies to the resolved target
    std::free(allocated);

    // Cleared first, so a value left from an earlier call cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(nullptr, pgiutil_realPathUnderRoot(root.path().c_str(), "/", "/srv/missing/x", out));
    EXPECT_EQ(ENOENT, errno);
    // Empty and null paths fail differently, ENOENT and EINVAL, as with realpath.
    EXPECT_EQ(nullptr, pgiutil_realPathUnderRoot(root.path().c_str(), "/", "", out));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(nullptr, pgiutil_realPathUnderRoot(root.path().c_str(), "/", nullptr, out));
    EXPECT_EQ(EINVAL, errno);
    root.write("srv/file", "x");
    // Trailing slashes ask for a directory, so a regular file fails although it exists.
    EXPECT_EQ(nullptr, pgiutil_realPathUnderRoot(root.path().c_str(), "/", "/srv/file//", out));
    EXPECT_EQ(ENOTDIR, errno);
}

TEST(PgiUtilTest, realPathUnderRootAllows41LinksAndFailsOnTheFortySecondOrALoop) {
    ScratchDirectory root;
    root.makeDirectory("target", 0755);
    // link0 -> link1 -> ... -> linkN -> /target
    auto chain = [&](int links) {
        // The link count is part of the names, so the chains of 41 and 42 links can live in the
        // same root.
        std::string prefix = "c" + std::to_string(links) + "_";
        for (int i = 0; i < links; ++i) {
            // The last link points to /target. For 41 links the names run from c41_0 to c41_40,
            // and resolving the first follows exactly 41 links.
            std::string next = i + 1 < links ? "/" + prefix + std::to_string(i + 1) : "/target";
            symlink(next.c_str(), (root.path() + "/" + prefix + std::to_string(i)).c_str());
        }
        return "/" + prefix + "0";
    };
    char out[PGIUTIL_PATH_SIZE];
    std::string ok = chain(41);
    ASSERT_NE(nullptr, pgiutil_realPathUnderRoot(root.path().c_str(), "/", ok.c_str(), out));
    EXPECT_STREQ("/target", out);
    std::string tooLong = chain(42);
    errno = 0;
    EXPECT_EQ(nullptr, pgiutil_realPathUnderRoot(root.path().c_str(), "/", tooLong.c_str(), out));
    EXPECT_EQ(ELOOP, errno);
    // The link names itself, so x is never reached and the link limit has to end the walk.
    symlink("loop", (root.path() + "/loop").c_str());
    errno = 0;
    EXPECT_EQ(nullptr, pgiutil_realPathUnderRoot(root.path().c_str(), "/", "/loop/x", out));
    EXPECT_EQ(ELOOP, errno);
    // The followed form falls back to the lexical cleanup.
    EXPECT_FALSE(pgiutil_resolvePath(root.path().c_str(), "/", "/loop//x/", out, sizeof out, true));
    // The buffer is filled although the call returned false, so the caller still has a path to
    // use.
    EXPECT_STREQ("/loop/x", out);
}

TEST(PgiUtilTest, splitStringModes) {
    // Length 0 means a terminated text, and a null area asks for an allocated block that one free
    // releases. As empty parts are kept, the comma at the end yields a last empty part.
    char** parts = pgiutil_splitString("a,b,", 0, nullptr, 0, true, ',');
    EXPECT_EQ((std::vector<std::string>{"a", "b", ""}), elements(parts));
    std::free(parts);
    const char nul[] = {'a', '\0', 'b', '\0'};
    parts = pgiutil_splitString(nul, 4, nullptr, 0, false, '\0');
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), elements(parts));
    std::free(parts);
    // A NUL ends an argument instead of standing between two, so the last one adds no empty part
    // even in the mode that keeps them, unlike the comma above.
    parts = pgiutil_splitString(nul, 4, nullptr, 0, true, '\0');
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), elements(parts));
    std::free(parts);
    // Without a length, the NUL-separated text ends at the first double NUL.
    const char doubleNul[] = "x\0yz\0\0";
    parts = pgiutil_splitString(doubleNul, 0, nullptr, 0, true, '\0');
    EXPECT_EQ((std::vector<std::string>{"x", "yz"}), elements(parts));
    std::free(parts);
    // Three parts need four pointers, counting the closing null, so this area is too small and the
    // call fails as a whole.
    char area[3 * sizeof(char*)];
    EXPECT_EQ(nullptr, pgiutil_splitString("a,b,c", 0, area, sizeof area, false, ','));
}

// Empty arguments in a row: the allocated block fits every pointer and copy,
// however many separators the text holds.
TEST(PgiUtilTest, splitStringOfSeparatorsOnly) {
    const std::string nuls(64, '\0');
    char** parts = pgiutil_splitString(nuls.data(), nuls.size(), nullptr, 0, true, '\0');
    // Each of the 64 NULs ends one empty argument, giving 64; the 40 blanks below stand between
    // arguments, giving 41.
    EXPECT_EQ(std::vector<std::string>(64), elements(parts));
    std::free(parts);
    const std::string blanks(40, ' ');
    parts = pgiutil_splitString(blanks.c_str(), 0, nullptr, 0, true, ' ');
    EXPECT_EQ(std::vector<std::string>(41), elements(parts));
    std::free(parts);
}

TEST(PgiUtilTest, arraysAndEnvironment) {
    const char* argv[] = {"java", "-jar", "app.jar", "-Dx=1", nullptr};
    // The cast only fits the parameter type; the strings are literals and must not be written to.
    char* const* array = const_cast<char* const*>(argv);
    EXPECT_STREQ("app.jar", pgiutil_lookupPair(array, "-jar"));
    EXPECT_EQ(nullptr, pgiutil_lookupPair(array, "-cp"));
    EXPECT_STREQ("1", pgiutil_findArgWithPrefix(array, "-Dx="));
    const char* env[] = {"PATHS=/x", "PATH=/bin", "VEMOR_HOST_ID=v", "qv_host_id=q", "VEMOR_ONLY=1", nullptr};
    char* const* environment = const_cast<char* const*>(env);
    // PATHS comes first on purpose: a name matches only when "=" follows it directly, while case
    // is ignored.
    EXPECT_STREQ("/bin", pgiutil_getEnvValue(environment, "path"));
    EXPECT_EQ(nullptr, pgiutil_getEnvValue(environment, "PAT"));
    // The QV_ name wins although the VEMOR_ one stands earlier in the array; without a QV_ name
    // the VEMOR_ one is used, as the next line shows.
    EXPECT_STREQ("q", processgroupid_getPrefixedEnvValue(environment, "HOST_ID"));
    EXPECT_STREQ("1", processgroupid_getPrefixedEnvValue(environment, "ONLY"));
    char name[64];
    // The name comes back in capitals, not as the environment spells it; a missing one gives an
    // empty text, not null.
    EXPECT_STREQ("QV_HOST_ID", processgroupid_findPrefixedEnvName(environment, "HOST_ID", name, sizeof name));
    EXPECT_STREQ("", processgroupid_findPrefixedEnvName(environment, "MISSING", name, sizeof name));
}

TEST(PgiUtilTest, fileReaders) {
    ScratchDirectory dir;
    std::string noNewline = dir.write("lines", "one\ntwo\nlast");
    int fd = open(noNewline.c_str(), O_RDONLY);
    // Eight bytes are fewer than the file's twelve, so the reader has to refill the buffer in the
    // middle of the lines.
    char buffer[8];
    // Carries the position between calls, so it has to start at zero and stay with the same buffer
    // and descriptor.
    PgiLineReaderState state = {0, 0};
    std::vector<std::string> lines;
    while (char* line = pgiutil_readBufferedLine(buffer, sizeof buffer, fd, &state)) lines.emplace_back(line);
    close(fd);
    EXPECT_EQ((std::vector<std::string>{"one", "two", "last"}), lines);

    fd = open(noNewline.c_str(), O_RDONLY);
    char lineBuffer[16];
    ASSERT_NE(nullptr, pgiutil_readLineFd(lineBuffer, sizeof lineBuffer, fd));
    // This reader keeps the newline, while the buffered one above drops it.
    EXPECT_STREQ("one\n", lineBuffer);
    close(fd);

    char content[64];
    // Goes in as the limit and comes back as the count read: 5 of the file's 12 bytes.
    size_t length = 5;
    EXPECT_TRUE(pgiutil_readFileInto(noNewline.c_str(), content, &length));
    EXPECT_EQ(5u, length);
    EXPECT_FALSE(pgiutil_readFileInto((dir.path() + "/missing").c_str(), content, &length));
    EXPECT_EQ(12, pgiutil_getFileSize(noNewline.c_str()));
    EXPECT_TRUE(pgiutil_isExistingFile(noNewline.c_str()));
    EXPECT_TRUE(pgiutil_isExistingFile("/dev/null"));
    EXPECT_FALSE(pgiutil_isExistingFile(dir.path().c_str()));

    std::vector<char> area(PGIUTIL_FILE_SPLIT_AREA_SIZE);
    std::string parts255, parts256;
    // The separator is added as a char, because a NUL inside a plain literal would end the text
    // there.
    for (int i = 0; i < 255; ++i) parts255 += std::string("a") + '\0';
    parts256 = parts255 + std::string("a") + '\0';
    EXPECT_EQ(255u, elements(pgiutil_readFileSplit(area.data(), dir.write("p255", parts255).c_str())).size());
    // One part above the limit of 255 makes the whole call fail; the list is not cut short.
    EXPECT_EQ(nullptr, pgiutil_readFileSplit(area.data(), dir.write("p256", parts256).c_str()));
    EXPECT_EQ(nullptr, pgiutil_readFileSplit(area.data(), dir.write("empty", "").c_str()));
}

TEST(PgiUtilTest, scanFileNeedsATerminatedValue) {
    ScratchDirectory dir;
    char out[64];
    struct {
        // Built with explicit lengths where the content has a NUL, which would otherwise end the
        // string early.
        std::string content;
        bool found;
        const char* value;
    } cases[] = {
        {std::string("bin\0nginx version: nginx/1.22.1\nrest", 36), true, "nginx/1.22.1"},
        {"xx nginx version: ", false, ""},
        {"xx nginx version: 1.2", false, ""},
        {std::string("nginx version: 1.2\0x", 21), true, "1.2"},
    };
    for (const auto& c : cases) {
        std::string file = dir.write("scan", c.content);
        // A newline or a NUL has to follow the value. "1.2" at the very end of the file is
        // therefore not found, while "1.2" followed by a NUL is.
        EXPECT_EQ(c.found, pgiutil_scanFile(file.c_str(), "nginx version: ", out, sizeof out, pgiutil_extractLine))
            << c.content;
        if (c.found) {
            EXPECT_STREQ(c.value, out);
        }
    }
    std::string quoted = dir.write("quoted", "SERVER_CONFIG_FILE=\"conf/httpd.conf\" x");
    // The opening quote belongs to the searched text, so the value runs up to the closing quote
    // and the rest is left out.
    EXPECT_TRUE(pgiutil_scanFile(quoted.c_str(), "SERVER_CONFIG_FILE=\"", out, sizeof out, pgiutil_extractQuoted));
    EXPECT_STREQ("conf/httpd.conf", out);
}

namespace {

struct XmlSites {
    std::vector<std::string> names;
};

void onStart(void* user, const char* name, const char** attributes) {
    if (std::strcmp(name, "site") != 0) return;
    // Names and values alternate in one null-terminated array, hence the step of two and the value
    // at i + 1.
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        if (std::strcmp(attributes[i], "name") == 0)
            static_cast<XmlSites*>(user)->names.emplace_back(attributes[i + 1]);
    }
}

}  // namespace

TEST(PgiUtilTest, xmlFileEvents) {
    ScratchDirectory dir;
    // One site closes itself and the other has an end tag; both must give exactly one start event.
    std::string file = dir.write("a.config", "<c><sites><site name=\"web_IN_0\"/><site name=\"b\"></site></sites></c>");
    XmlSites sites;
    processgroupid_parseXmlFile(file.c_str(), onStart, nullptr, nullptr, &sites);
    EXPECT_EQ((std::vector<std::string>{"web_IN_0", "b"}), sites.names);
    EXPECT_EQ(getpid(), pgiutil_getpid());
}
