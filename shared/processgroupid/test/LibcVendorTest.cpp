// The C-library flavour and the injection-library check: the module walk's
// callbacks over given names, this process, and helper processes whose first
// calls fill the caches (a static program without a loader, modules loaded
// before and after the first call).
#include <gtest/gtest.h>

#include <link.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>
#include <vector>

#include "processgroupid/LibcVendor.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

using namespace processgroupid;
using testsupport::ChildResult;

namespace {

// Counts overlapping matches too, because the search restarts one character after each hit: "aa"
// is found twice in "aaa".
size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The injection-library test copies this module's bytes under other names, so only the path
// differs between its cases.
std::string testModule() { return testsupport::helperPath("libLibcTestModule.so"); }

}  // namespace

// The callbacks are called directly on hand-made entries, so loader names of other systems can be
// tried without loading anything. A return of 1 would end a dl_iterate_phdr walk, a 0 lets it go
// on.
TEST(LibcVendorTest, callbacksOverModuleNames) {
    struct Case {
        const char* name;
        int32_t flavour;  // 0: no match
        bool agentProc;
    } cases[] = {
        {"/usr/lib/ld-linux.so.2", LIBC_VENDOR_GLIBC_X86, false},
        {"/lib64/ld-linux-x86-64.so.2", LIBC_VENDOR_GLIBC_X86_64, false},
        {"/lib/ld-musl-x86_64.so.1", LIBC_VENDOR_MUSL, false},
        {"/lib/ld64-uClibc.so.0", LIBC_VENDOR_UCLIBC_64, false},
        {"/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2", 0, false},
        {"/opt/kestrovaproc/lib/libother.so", 0, true},
        {"/opt/lib/libkestrovaproc.so", 0, true},
        {"", 0, false},
        {nullptr, 0, false},
    };
    for (const Case& c : cases) {
        // Building a std::string from a null pointer is undefined, so the nameless case gets a
        // text for the failure messages.
        const std::string shown = c.name != nullptr ? c.name : "(none)";
        struct dl_phdr_info info = {};
        info.dlpi_name = c.name;
        // A fresh cache per case keeps one match from leaking into the next; a name without a
        // match has to leave 0 here.
        std::atomic<int32_t> cache{LIBC_VENDOR_UNKNOWN};
        // The directory counts, not just the file name: /lib64/ld-linux-x86-64.so.2 matches, while
        // the same file name under /usr/lib/x86_64-linux-gnu does not.
        EXPECT_EQ(c.flavour != 0 ? 1 : 0, libc_matchLoader(&info, sizeof info, &cache)) << shown;
        EXPECT_EQ(c.flavour, cache.load()) << shown;
        // Either part of the path is enough: a directory named kestrovaproc and a file named
        // libkestrovaproc.so both give 1.
        EXPECT_EQ(c.agentProc ? 1 : 0, libc_matchAgentProc(&info, sizeof info, nullptr)) << shown;
        EXPECT_EQ(0, libc_logSeenModule(&info, sizeof info, nullptr)) << shown;
    }
}

TEST(LibcVendorTest, thisProcessRunsOnTheLoaderLddShows) {
    // readlink adds no terminator, so the zeroed buffer and the size less one keep the text
    // terminated.
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    ChildResult ldd = testsupport::runShell(std::string("ldd '") + self + "'");
    ASSERT_EQ(0, ldd.exitCode);
    // On a system with another loader the test stops here, before the flavour is compared.
    ASSERT_NE(std::string::npos, ldd.output.find("/lib64/ld-linux-x86-64.so.2")) << ldd.output;
    EXPECT_EQ(LIBC_VENDOR_GLIBC_X86_64, libc_detectVendor());
    EXPECT_FALSE(libc_isAgentProcLoaded());
}

TEST(LibcVendorTest, loaderFoundWithCheckingLinesOnly) {
    ChildResult child = testsupport::runChild({testsupport::helperPath("LibcVendorHelper"), "vendor"}, {});
    ASSERT_EQ(0, child.exitCode) << child.output;
    EXPECT_EQ(2u, countOf(child.output, "vendor=2\n")) << child.output;
    // Two answers but a single "Checking" line: the second call came from the cache without
    // another logged walk.
    EXPECT_EQ(1u, countOf(child.output, "log:4:Libc vendor detection: Checking /lib64/ld-linux-x86-64.so.2\n"))
        << child.output;
    EXPECT_EQ(0u, countOf(child.output, "log:2:")) << child.output;
}

TEST(LibcVendorTest, concurrentFirstCallsAgree) {
    ChildResult child = testsupport::runChild({testsupport::helperPath("LibcVendorHelper"), "threads"}, {});
    ASSERT_EQ(0, child.exitCode) << child.output;
    // Each of the four lines must carry the same pair, so one thread seeing an unfinished answer
    // lowers the count.
    EXPECT_EQ(4u, countOf(child.output, "vendor=2 agentproc=0\n")) << child.output;
}

TEST(LibcVendorTest, programWithoutLoaderDefaultsToGlibcOnce) {
    ChildResult child = testsupport::runChild({testsupport::helperPath("LibcVendorStaticHelper")}, {});
    ASSERT_EQ(0, child.exitCode) << child.output;
    EXPECT_EQ(2u, countOf(child.output, "vendor=2\n")) << child.output;
    EXPECT_EQ(1u, countOf(child.output, "log:2:Failed to detect libc vendor. Defaulting to glibc\n")) << child.output;
    // One "seen" line per named module, all before the failure line.
    size_t modules = 0;
    for (size_t at = child.output.find("module="); at != std::string::npos; at = child.output.find("module=", at + 1)) {
        const size_t end = child.output.find('\n', at);
        // 7 is the length of "module=", so the name runs from there up to the line end.
        const std::string name = child.output.substr(at + 7, end - at - 7);
        EXPECT_EQ(1u, countOf(child.output, "log:2:Libc vendor detection: " + name + " seen\n")) << child.output;
        ++modules;
    }
    // Equal totals rule out "seen" lines for modules that the helper did not print.
    EXPECT_EQ(modules, countOf(child.output, " seen\n")) << child.output;
    // Without a "seen" line rfind gives npos, the largest size_t, and the comparison fails as
    // well.
    EXPECT_LT(child.output.rfind(" seen\n"), child.output.find("Failed to detect"));
}

TEST(LibcVendorTest, injectionLibraryByModuleName) {
    // The scratch name must not contain "kestrovaproc", or the path of the plain case could match
    // through its parent directory.
    testsupport::ScratchDirectory scratch("kestrova-libc");
    const std::string module = testsupport::readFile(testModule());
    ASSERT_FALSE(module.empty());
    struct Case {
        const char* relative;
        const char* agentProc;
    } cases[] = {
        {"libkestrovaproc64.so", "1"},
        {"kestrovaproc/libmodule.so", "1"},
        {"plain/libmodule.so", "0"},
    };
    for (const Case& c : cases) {
        const std::string path = scratch.write(c.relative, module);
        ChildResult child = testsupport::runChild({testsupport::helperPath("LibcVendorHelper"), "loaded", path}, {});
        ASSERT_EQ(0, child.exitCode) << child.output;
        EXPECT_NE(std::string::npos, child.output.find("noload=1\n")) << child.output;
        EXPECT_NE(std::string::npos, child.output.find(std::string("agentproc=") + c.agentProc + "\n"))
            << c.relative << "\n"
            << child.output;
    }

    // Loaded after the first call: the cached answer stays.
    const std::string late = scratch.write("late/libkestrovaproc.so", module);
    ChildResult child = testsupport::runChild({testsupport::helperPath("LibcVendorHelper"), "late", late}, {});
    ASSERT_EQ(0, child.exitCode) << child.output;
    // The whole output is compared, so the order counts: the answer is 0 before the load and still
    // 0 after it, although this file name would match in a fresh process.
    EXPECT_EQ("agentproc=0\nnoload=1\nagentproc=0\n", child.output);
}
