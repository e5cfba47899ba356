// Opt-in (KESTROVA_INSTALL_CORE_PATTERN=1, as root): installs the program as
// the machine's real core pattern for one crash, with the previous pattern as
// the earlier one, and restores the previous pattern in a shell trap whatever
// happens. It changes a machine-wide setting: never run it beside other tests
// that crash processes.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"

namespace {

TEST(CorePatternInstallTest, kernelStartsTheProgramForARealCrash) {
    const char* optIn = std::getenv("KESTROVA_INSTALL_CORE_PATTERN");
    if (optIn == nullptr || std::string(optIn) != "1") {
        GTEST_SKIP() << "set KESTROVA_INSTALL_CORE_PATTERN=1 to install the program as the core pattern";
    }
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the core pattern";
    // The pattern is at most 127 characters: a short installation root, below
    // /tmp wherever the checkout lies.
    testsupport::ScratchDirectory scratch(testsupport::SHORT_PARENT, "kd", 0755);
    const std::string root = scratch.path();
    const std::string helper = testsupport::helperPath("UnwindCrasher");
    const std::string script = R"(
set -e
root=")" + root + R"("
old=$(cat /proc/sys/kernel/core_pattern)
trap 'printf "%s\n" "$old" > /proc/sys/kernel/core_pattern' EXIT
mkdir -p "$root/bin" "$root/out" "$root/crash"
cp ")" + testsupport::buildPath("dumpproc/kestrovadumpproc") +
                               R"(" "$root/bin/"
printf '%s\n' "$old" > "$root/.original_core_pattern"
chmod 644 "$root/.original_core_pattern"
printf '|%s/bin/kestrovadumpproc -p %%p -P %%P -e %%e -s %%s -out %s/out -a\n' "$root" "$root" > /proc/sys/kernel/core_pattern
cd "$root/crash"
")" + helper + R"(" agent > /dev/null || true
for i in $(seq 300); do
  ls "$root"/out/*.core.gz > /dev/null 2>&1 && break
  sleep 0.1
done
ls "$root/out"
)";
    testsupport::ChildResult result = testsupport::runShell("bash -c '" + [&] {
        std::string quoted;
        for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted;
    }() + "'");
    EXPECT_EQ(0, result.exitCode);
    EXPECT_NE(std::string::npos, result.output.find(".core.gz")) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("summary.txt")) << result.output;
    EXPECT_NE(std::string::npos, testsupport::readFile(root + "/out/summary.txt").find("appearsVemorRelevant: true"));
    // The previous pattern is back.
    EXPECT_EQ(std::string::npos, testsupport::readFile("/proc/sys/kernel/core_pattern").find(root));
}

}  // namespace
