/*
 * Checks what the library gathers about a process: command lines read from another process, the
 * calling process's own arguments, directory and environment, and container and host ids taken
 * from text, files and settings. Results are mostly compared with an independent source such as
 * /proc, readlink or text the test wrote itself. Tests that examine another process pass
 * runProgram a callback, which has to do its reading while the helper still waits on its standard
 * input. A RecordingSink is created before the call whose log lines it checks.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PgiTestSupport.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/ProcessInput.h"
#include "processgroupid/PtraceHelper.h"

using namespace processgroupid;

namespace {

using Reader = char* (*)(pid_t, size_t*);

// These wrappers give the three readers one signature, so commandLineOf can run any of them.
char* directRead(pid_t pid, size_t* length) { return getCmdLine(pid, true, false, length); }
char* forkedRead(pid_t pid, size_t* length) { return getCmdLineForked(pid, true, length); }
char* childRead(pid_t pid, size_t* length) { return getCmdLineInChild(pid, true, length); }

// Builds the string from the returned length because the bytes contain NULs between arguments. The
// caller owns the buffer and frees it; a null result becomes "<failed>", which cannot be confused
// with an empty command line.
std::string commandLineOf(pid_t pid, Reader read) {
    size_t length = 0;
    char* bytes = read(pid, &length);
    if (bytes == nullptr) return "<failed>";
    std::string text(bytes, length);
    std::free(bytes);
    return text;
}

// Waiting for the child reaps it. Without that it would stay a zombie, which still has a /proc
// entry, and the missing-process errors would not appear.
pid_t vanishedPid() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    int status;
    waitpid(child, &status, 0);
    return child;
}

}  // namespace

TEST(ProcessInputTest, commandLineFromAnotherProcessesMemoryEqualsItsProcEntry) {
    ScratchDirectory dir;
    std::string helper = helperPath("PgiChildHelper");
    std::vector<std::string> arguments = {"node app", "--flag=a b", "", "last"};
    std::string procEntry, direct, forked;
    runProgram(helper, arguments, {"PGI_HELPER_MODE=wait", "X=1"}, dir.path(), [&](pid_t pid, const std::string&) {
        procEntry = readFile("/proc/" + std::to_string(pid) + "/cmdline");
        direct = commandLineOf(pid, directRead);
        forked = commandLineOf(pid, forkedRead);
    });
    // The explicit length keeps the embedded NULs: 9 bytes for "node app", 11 for "--flag=a b", 1
    // for the empty argument and 5 for "last" make 26.
    EXPECT_EQ(std::string("node app\0--flag=a b\0\0last\0", 26), procEntry);
    EXPECT_EQ(procEntry, direct);
    EXPECT_EQ(procEntry, forked);
}

TEST(ProcessInputTest, theForkedReaderCutsA70000ByteCommandLine) {
    std::string helper = helperPath("PgiChildHelper");
    std::string longArgument(70000 - 3, 'a');  // "x\0" + argument + "\0" = 70000 bytes
    std::string procEntry, fromChild, whole;
    runProgram(helper, {"x", longArgument}, {"PGI_HELPER_MODE=wait"}, "", [&](pid_t pid, const std::string&) {
        procEntry = readFile("/proc/" + std::to_string(pid) + "/cmdline");
        fromChild = commandLineOf(pid, childRead);
        whole = commandLineOf(pid, forkedRead);
    });
    ASSERT_EQ(70000u, procEntry.size());
    // Only the reader that works in a child is cut: it returns the first 65520 bytes, so the last
    // 4480 of the 70000 are missing.
    EXPECT_EQ(procEntry.substr(0, 65520), fromChild);
    EXPECT_EQ(procEntry, whole);  // reading without the child needs no cut
}

TEST(ProcessInputTest, aVanishedProcessHasNoCommandLine) {
    pid_t pid = vanishedPid();
    RecordingSink sink;
    size_t length = 0;
    EXPECT_EQ(nullptr, getCmdLine(pid, true, false, &length));
    // Error 2 is ENOENT, as the /proc entry is gone; the 3 expected from ptrace below is ESRCH, no
    // such process.
    EXPECT_TRUE(sink.has(PGI_LOG_INFO, "getStackInfo(" + std::to_string(pid) + "): failed to open stat file: 2"));
    EXPECT_FALSE(ptracehelper_attachAndWait(pid));
    EXPECT_TRUE(
        sink.hasPrefix(PGI_LOG_INFO, "ptracehelper_attachAndWait(" + std::to_string(pid) + "): ptrace failed: 3"));
}

TEST(ProcessInputTest, attachStopsAndDetachLetsTheProcessGoOn) {
    std::string helper = helperPath("PgiChildHelper");
    bool attached = false;
    ChildResult child = runProgram(helper, {"x"}, {"PGI_HELPER_MODE=wait"}, "", [&](pid_t pid, const std::string&) {
        attached = ptracehelper_attachAndWait(pid);
        if (attached) {
            std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
            // Linux shows a lower-case t for a ptrace stop and an upper-case T for an ordinary
            // job-control stop, so this tells the two apart.
            EXPECT_NE(std::string::npos, status.find("State:\tt (tracing stop)"));
            // A process left in the tracing stop could not see its input close. The exit code 0
            // checked below shows that it ran on to its normal end.
            ptracehelper_detach(pid);
        }
    });
    EXPECT_TRUE(attached);
    EXPECT_EQ(0, child.exitCode);
}

TEST(ProcessInputTest, ownInputOfAChildWithCraftedArgumentsEnvironmentAndDirectory) {
    ScratchDirectory dir;
    std::string helper = helperPath("PgiChildHelper");
    std::string longArgument(5000, 'l');  // /proc/self/cmdline shows only 4096 bytes of it
    // Either variable name is honoured, and a value that is neither yes nor no gives 1, as "maybe"
    // shows.
    struct {
        const char* standalone;
        const char* expected;
    } cases[] = {{"QV_STANDALONE=Yes", "standalone=1"},
                 {"VEMOR_STANDALONE=no", "standalone=0"},
                 {"QV_STANDALONE=maybe", "standalone=1"}};
    for (const auto& c : cases) {
        ChildResult child =
            runProgram(helper, {"my app", "", longArgument}, {"PGI_HELPER_MODE=input", c.standalone}, dir.path());
        std::string out = child.output;
        EXPECT_NE(std::string::npos, out.find("exePath=" + helper + "\n")) << out;
        EXPECT_NE(std::string::npos, out.find("workDir=" + dir.path() + "\n"));
        EXPECT_NE(std::string::npos, out.find(std::string(c.expected) + "\n")) << c.standalone;
        // The empty argument must keep its own place, and the count includes argv[0], which here
        // is "my app" and not the helper's path.
        EXPECT_NE(std::string::npos, out.find("arg=my app\narg=\narg=" + longArgument + "\nargc=3\n"));
        EXPECT_NE(std::string::npos, out.find("cmdlineLength=" + std::to_string(7 + 1 + 5001) + "\n"));
    }
}

TEST(ProcessInputTest, theLimitedOwnCommandLineHoldsAtMost255Arguments) {
    std::string helper = helperPath("PgiChildHelper");
    for (int count : {255, 256}) {
        std::vector<std::string> arguments(static_cast<size_t>(count), "a");
        ChildResult child = runProgram(helper, arguments, {"PGI_HELPER_MODE=limited"}, "");
        // One argument over the limit yields none at all, not the first 255.
        EXPECT_EQ("argc=" + std::to_string(count == 255 ? 255 : 0) + "\nready\n", child.output) << count;
    }
}

TEST(ProcessInputTest, containerIdFromCgroupText) {
    const std::string id(64, 'a');
    const std::string id63(63, 'b');
    // An id has 64 characters. The docker line with 63 is rejected with a warning, while
    // docker.service is passed over silently. A kubepods path is accepted without the word docker,
    // but an lxc path is not, even with a full id.
    struct {
        std::string text;
        bool found;
        bool warned;
    } cases[] = {
        {"0::/system.slice/docker-" + id + ".scope\n", true, false},
        {"12:cpu:/docker/" + id + "\n", true, false},
        {"12:cpu:/docker/" + id63 + "\n", false, true},
        {"1:name=systemd:/system.slice/docker.service\n", false, false},
        {"1:cpu:/kubepods/pod1/" + id + "\n", true, false},
        {"1:cpu:/lxc/" + id + "\n", false, false},
        {"0::/\n", false, false},
    };
    ScratchDirectory dir;
    for (const auto& c : cases) {
        // A new sink for each row keeps the warning of the 63-character row from counting for
        // later ones.
        RecordingSink sink;
        std::string path = dir.write("cgroup", c.text);
        char buffer[4096];
        EXPECT_EQ(c.found, processgroupid_parseContainerIdFromCgroup(path.c_str(), buffer, sizeof buffer)) << c.text;
        // The buffer starts uninitialised and is read even after a miss, so the parser has to
        // leave a terminated empty string when it finds nothing.
        EXPECT_EQ(c.found ? id : "", std::string(buffer));
        EXPECT_EQ(c.warned, sink.hasPrefix(PGI_LOG_WARNING, "docker cgroup in unknown format?")) << c.text;
    }
    char buffer[4096];
    RecordingSink sink;
    EXPECT_FALSE(processgroupid_parseContainerIdFromCgroup((dir.path() + "/none").c_str(), buffer, sizeof buffer));
    EXPECT_TRUE(sink.has(PGI_LOG_DEBUG, "cgroup file \"" + dir.path() + "/none\" not found"));
}

TEST(ProcessInputTest, hostAgentStateFileAndHostIds) {
    ScratchDirectory dir;
    EXPECT_FALSE(isOsAgentPresent(dir.path().c_str()));
    EXPECT_FALSE(isOsAgentPresent(""));
    // A directory with the state file's name does not count as a running agent.
    dir.makeDirectory("agent.state", 0755);
    EXPECT_FALSE(isOsAgentPresent(dir.path().c_str()));
    ScratchDirectory withFile;
    withFile.write("agent.state", "RUNNING");
    EXPECT_TRUE(isOsAgentPresent(withFile.path().c_str()));

    char hostName[257];
    size_t length = processgroupid_readHostname(hostName, sizeof hostName);
    std::string expected = readFile("/proc/sys/kernel/hostname");
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(expected, std::string(hostName, length));

    ProcessGroupIdSettings settings{};
    settings.hostID = 0x77;
    // A host id in the settings takes precedence over the host name.
    EXPECT_EQ(0x77u, processgroupid_computeOwnHostId(&settings, nullptr));
    EXPECT_EQ(processgroupid_hostNameId(hostName, length), processgroupid_computeOwnHostId(nullptr, nullptr));
    const char* env[] = {"vcap_application={\"application_name\":\"shop\",\"instance_index\":2,\"space_id\":\"s1\"}",
                         nullptr};
    // The lower-case variable name works too, and the id is hashed from name, instance index and
    // space id joined by underscores: "shop", 2 and "s1" give "shop_2_s1".
    EXPECT_EQ(processgroupid_stringId("shop_2_s1"),
              processgroupid_computeOwnHostId(nullptr, const_cast<char* const*>(env)));
    const char* noJson[] = {"VCAP_APPLICATION=not json", nullptr};
    // Text that is not JSON falls back to the host name's id.
    EXPECT_EQ(processgroupid_hostNameId(hostName, length),
              processgroupid_computeOwnHostId(nullptr, const_cast<char* const*>(noJson)));
}

TEST(ProcessInputTest, ownArgumentVectorAndFacts) {
    std::string procEntry = readFile("/proc/self/cmdline");
    char** argv = processgroupid_getOwnArgv();
    ASSERT_NE(nullptr, argv);
    std::string joined;
    // Puts a NUL after every argument, the last included, to match the layout of
    // /proc/self/cmdline.
    for (int i = 0; argv[i] != nullptr; ++i) joined += std::string(argv[i]) + '\0';
    EXPECT_EQ(procEntry, joined);
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    EXPECT_STREQ(cwd, processgroupid_getWorkDir());
    char exe[4096];
    // readlink does not terminate its result, so one byte is held back for the NUL.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    EXPECT_STREQ(exe, processgroupid_getOwnExePath());
    ProcessGroupIdInput input = processgroupid_collectCurrentProcessInput(nullptr);
    EXPECT_EQ(getpid(), input.pid);
    // Compares pointers: the collected input shares the vector from processgroupid_getOwnArgv and
    // holds no copy.
    EXPECT_EQ(argv, input.commandLine);
    ASSERT_NE(nullptr, input.containerId);
}
