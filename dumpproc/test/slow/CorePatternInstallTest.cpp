// Opt-in (KESTROVA_INSTALL_CORE_PATTERN=1, as root): installs the program as
// the machine's real core pattern for one crash, with the previous pattern as
// the earlier one, and restores the previous pattern in a shell trap whatever
// happens. It changes a machine-wide setting: never run it beside other tests
// that crash processes (hold the machine's core-pattern lock around it).
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"

namespace {

std::string singleQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Where the last segment of a 64-bit ELF core ends.
uint64_t coreEnd(const std::string& core) {
    auto number = [&](size_t at, size_t size) {
        uint64_t value = 0;
        if (at + size > core.size()) return value;
        std::memcpy(&value, core.data() + at, size);
        return value;
    };
    const uint64_t headers = number(32, 8);
    const uint64_t entrySize = number(54, 2);
    uint64_t end = 0;
    for (uint64_t index = 0; index < number(56, 2); ++index) {
        const size_t entry = static_cast<size_t>(headers + index * entrySize);
        end = std::max(end, number(entry + 8, 8) + number(entry + 32, 8));
    }
    return end;
}

bool optedIn() {
    const char* optIn = std::getenv("KESTROVA_INSTALL_CORE_PATTERN");
    return optIn != nullptr && std::string(optIn) == "1";
}

TEST(CorePatternInstallTest, kernelStartsTheProgramForARealCrash) {
    if (!optedIn()) GTEST_SKIP() << "set KESTROVA_INSTALL_CORE_PATTERN=1 to install the program as the core pattern";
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
    testsupport::ChildResult result = testsupport::runShell("bash -c " + singleQuoted(script));
    EXPECT_EQ(0, result.exitCode);
    EXPECT_NE(std::string::npos, result.output.find(".core.gz")) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("summary.txt")) << result.output;
    EXPECT_NE(std::string::npos, testsupport::readFile(root + "/out/summary.txt").find("appearsVemorRelevant: true"));
    // The previous pattern is back.
    EXPECT_EQ(std::string::npos, testsupport::readFile("/proc/sys/kernel/core_pattern").find(root));
}

// A crash whose core fits the pipe's buffer is written before the program
// looks: the process has exited, or another user's process holds its pid by
// then. The kernel's run (held stopped until strace follows it) reads nothing
// of it past the check of its status, names no person and passes the core
// on whole to the earlier handler.
TEST(CorePatternInstallTest, aCrashWhoseProcessIsGoneIsReadNoFurtherAndItsCorePassedOn) {
    if (!optedIn()) GTEST_SKIP() << "set KESTROVA_INSTALL_CORE_PATTERN=1 to install the program as the core pattern";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to set the core pattern";
    if (testsupport::runShell("strace -V >/dev/null 2>&1").exitCode != 0) GTEST_SKIP() << "no strace";
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "its pid another user's" : "exited");
        testsupport::ScratchDirectory scratch(testsupport::SHORT_PARENT, "kd", 0755);
        const std::string root = scratch.path();
        const std::string script = R"(
set -e
d=")" + root + R"("
replace=)" + (replaced ? "1" : "0") +
                                   R"(
old=$(cat /proc/sys/kernel/core_pattern)
trap 'printf "%s\n" "$old" > /proc/sys/kernel/core_pattern; kill $holder 2>/dev/null || true' EXIT
mkdir -p "$d/bin" "$d/logs" "$d/var/corvaline/kestrova/agent/config"
cp ")" + testsupport::buildPath("dumpproc/kestrovadumpproc") +
                                   R"(" "$d/bin/"
printf '#!/bin/sh\ncat > %s/forwarded.part && mv %s/forwarded.part %s/forwarded\n' "$d" "$d" "$d" > "$d/handler.sh"
printf '|%s/handler.sh %%p\n' "$d" > "$d/.original_core_pattern"
printf '[general]\nlogDir %s/logs\n' "$d" > "$d/conf.ini"
# Started by the kernel, it stops until the test lets it go, then becomes the program.
cat > "$d/wrap.sh" <<END
#!/bin/sh
echo \$\$ > $d/wrapper.part && mv $d/wrapper.part $d/wrapper
kill -STOP \$\$
exec env ZELUM_PA_CONFIG_PATH=$d/conf.ini QV_VAR_CONFIG_DIR=$d/var $d/bin/kestrovadumpproc -p "\$1" -P "\$2" -s "\$3" -a "|$d/handler.sh" "\$4"
END
chmod 755 "$d/handler.sh" "$d/wrap.sh"
chmod 644 "$d/.original_core_pattern" "$d/conf.ini"
printf '|%s/wrap.sh %%p %%P %%s %%p\n' "$d" > /proc/sys/kernel/core_pattern
# A small core: only the headers and notes.
setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'echo 0 > /proc/self/coredump_filter; kill -SEGV $$' &
crashed=$!
wait $crashed || true
printf '%s\n' "$old" > /proc/sys/kernel/core_pattern
for i in $(seq 200); do [ -e "$d/wrapper" ] && break; sleep 0.05; done
holder=
if [ $replaced = 1 ]; then
  for i in $(seq 200); do
    echo $((crashed - 1)) > /proc/sys/kernel/ns_last_pid
    setpriv --reuid=1000 --regid=1000 --clear-groups sleep 120 &
    [ $! = $crashed ] && { holder=$!; break; }
    kill $! 2>/dev/null || true
  done
  [ -n "$holder" ] || { echo "pid not taken again"; exit 3; }
fi
wrapper=$(cat "$d/wrapper")
strace -f -o "$d/trace" -e trace=%file,pidfd_open -p $wrapper 2> "$d/strace.err" &
tracer=$!
for i in $(seq 200); do grep -q attached "$d/strace.err" && break; sleep 0.05; done
kill -CONT $wrapper
for i in $(seq 200); do [ -e "$d/forwarded" ] && ! [ -e /proc/$wrapper ] && break; sleep 0.05; done
sleep 0.2
kill $tracer 2>/dev/null || true
echo "crashed $crashed"
)";
        testsupport::ChildResult result = testsupport::runShell("bash -c " + singleQuoted(script));
        ASSERT_EQ(0, result.exitCode) << result.output;
        const size_t at = result.output.find("crashed ");
        ASSERT_NE(std::string::npos, at) << result.output;
        const std::string pid = result.output.substr(at + 8, result.output.find('\n', at) - at - 8);
        const std::string log = testsupport::readFile(root + "/logs/vemordumpproc.log");
        EXPECT_NE(std::string::npos,
                  log.find("The crashed process is gone and no uid was passed for it, will not create dump"))
            << log;
        EXPECT_EQ(std::string::npos, log.find("Application '")) << log;
        // Nothing below its "/proc/<pid>" but the status the check read.
        const std::string trace = testsupport::readFile(root + "/trace");
        size_t reads = 0;
        for (size_t found = trace.find("/proc/" + pid + "/"); found != std::string::npos;
             found = trace.find("/proc/" + pid + "/", found + 1)) {
            EXPECT_EQ(0u, trace.compare(found, pid.size() + 13, "/proc/" + pid + "/status\"")) << trace;
            ++reads;
        }
        EXPECT_LE(reads, replaced ? 1u : 0u) << trace;
        EXPECT_NE(std::string::npos, trace.find("pidfd_open(" + pid)) << trace;
        // The kernel's core reached the earlier handler whole: an ELF core as
        // long as its segments say.
        const std::string forwarded = testsupport::readFile(root + "/forwarded");
        ASSERT_GT(forwarded.size(), 64u);
        EXPECT_EQ(0, forwarded.compare(0, 4, "\177ELF"));
        EXPECT_EQ(4, forwarded[16]);
        EXPECT_EQ(forwarded.size(), coreEnd(forwarded));
        EXPECT_EQ(0, testsupport::runShell("readelf -n " + root + "/forwarded | grep -q NT_PRSTATUS").exitCode);
    }
}

}  // namespace
