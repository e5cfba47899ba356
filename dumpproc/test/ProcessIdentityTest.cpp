/*
 * Runs real child processes and checks what the library learns of them: command line, environment,
 * process group, container names and threads. The checks sit in a callback that gets the child's
 * pid, so a failed ASSERT there leaves just the callback, and results that matter later go out
 * through captured variables. Where the process user's rights matter, the child runs as uid 65534
 * and the test needs root, so that a file readable by root alone tells the two users apart. Group
 * results are also encoded and decoded without a child, and the agent name and version lookups
 * work on fixed tables and scratch files.
 */
#include <dirent.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dumpproc/base/AgentIdentity.h"
#include "dumpproc/capture/ProcessIdentity.h"
#include "processgroupid/AgentProcessConfiguration.h"
#include "processgroupid/ProcessGroupId.h"
#include "processgroupid/PtraceHelper.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

using namespace dumpproc;

namespace {

// Lets unique_ptr release settings through the library's own function instead of delete.
// unique_ptr calls a deleter just for a non-null pointer, so an empty Settings needs no check
// here.
struct SettingsDeleter {
    void operator()(processgroupid::ProcessGroupIdSettings* settings) const {
        processgroupid::processgroupid_freeSettings(settings);
    }
};
using Settings = std::unique_ptr<processgroupid::ProcessGroupIdSettings, SettingsDeleter>;

Settings parseSettings(const char* text) { return Settings(processgroupid::processgroupid_parseSettings(text)); }

// Rebuilds the form of /proc's cmdline: a NUL follows each text, the last one too, so {"a", "bc"}
// becomes 5 bytes. The size tests below count on that final NUL.
std::string joined(const std::vector<std::string>& texts) {
    std::string bytes;
    for (const std::string& text : texts) bytes += text + '\0';
    return bytes;
}

// The task ids /proc lists for a process, in ascending order.
std::vector<int> listedTasks(int pid) {
    std::vector<int> tids;
    DIR* directory = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    // A process that is gone has no task directory and gives an empty list, which then fails the
    // comparison with the tasks visited.
    if (directory == nullptr) return tids;
    while (const dirent* entry = readdir(directory)) {
        // Skips "." and ".."; the other names in a task directory are plain decimal ids, so atoi
        // is enough.
        if (entry->d_name[0] != '.') tids.push_back(std::atoi(entry->d_name));
    }
    closedir(directory);
    std::sort(tids.begin(), tids.end());
    return tids;
}

// The state letter of a task's stat line.
char taskState(int pid, int tid) {
    std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    // The program name stands in parentheses and may itself hold spaces or ')', so the search runs
    // from the end. In "12 (a) b) S 1" the last ')' is the one before " S", and the state is two
    // characters on. Text too short for that gives '?'.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

}  // namespace

TEST(ProcessIdentityTest, readsALongCommandLineWholeThroughMemoryUnlessLimited) {
    testsupport::ScratchDirectory directory("kestrova-identity");
    std::vector<std::string> arguments = {"IdleChild"};
    // Each argument takes 99 characters and a NUL, so 100 of them and the 10 bytes of "IdleChild"
    // make 10010 bytes, well past the 4096 of the limited read.
    for (int i = 0; i < 100; ++i) arguments.push_back(std::string(99, static_cast<char>('a' + i % 26)));
    ASSERT_GT(joined(arguments).size(), 10000u);
    std::vector<std::string> environment = {"KESTROVA_A=1", "OTHER=two words"};
    // Set as the callback's last step: an ASSERT that fails in there, or a callback that never
    // runs, leaves it false and is caught after runProgram.
    bool checked = false;
    testsupport::runProgram(
        testsupport::helperPath("IdleChild"), arguments, environment, directory.path(),
        [&](pid_t pid, const std::string&) {
            // The host id is read as hexadecimal without a prefix: "1f" must come out as 0x1f,
            // which is 31.
            Settings unlimited = parseSettings("[general]\ncmdLineLimit off\nhostID 1f\n");
            std::unique_ptr<ProcessInputRecord> whole = dumpproc_readProcessInput(pid, unlimited.get());
            ASSERT_TRUE(whole);
            EXPECT_EQ(arguments, whole->facts().commandLine);
            EXPECT_EQ(environment, whole->facts().environment);
            EXPECT_EQ(testsupport::helperPath("IdleChild"), whole->facts().exePath);
            EXPECT_EQ(directory.path(), whole->facts().workDir);
            EXPECT_EQ(0x1fu, whole->input().hostId);
            EXPECT_EQ(pid, whole->input().pid);
            EXPECT_STREQ("", whole->input().containerId);
            EXPECT_STREQ(arguments[1].c_str(), whole->argumentList()[1]);
            // The argument list ends with a null pointer as argv does, one place after the last of
            // the 101 arguments.
            EXPECT_EQ(nullptr, whole->argumentList()[arguments.size()]);

            Settings limited = parseSettings("[general]\ncmdLineLimit on\n");
            std::unique_ptr<ProcessInputRecord> cut = dumpproc_readProcessInput(pid, limited.get());
            ASSERT_TRUE(cut);
            // The cut falls inside an argument: 10 bytes of "IdleChild" and 40 whole arguments
            // make 4010, so the next one keeps 86 of its 99 characters. joined() then ends it with
            // a NUL, hence 4097 bytes below.
            EXPECT_EQ(joined(arguments).substr(0, 4096), joined(cut->facts().commandLine).substr(0, 4096));
            EXPECT_EQ(4097u, joined(cut->facts().commandLine).size());  // the cut text gets its terminator

            // Without settings the kernel's 4096 bytes are all there is.
            std::unique_ptr<ProcessInputRecord> bare = dumpproc_readProcessInput(pid, nullptr);
            ASSERT_TRUE(bare);
            EXPECT_EQ(0u, bare->input().hostId);
            EXPECT_EQ(cut->facts().commandLine, bare->facts().commandLine);
            checked = true;
        });
    EXPECT_TRUE(checked);
}

TEST(ProcessIdentityTest, aVanishedProcessHasNoInputAndAGroupComputedWithoutOne) {
    pid_t child = ::fork();
    // _exit skips the exit handlers and stdio buffers the child inherited, so test output still
    // buffered in the parent is not printed twice.
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    int waitStatus = 0;
    // Waiting also reaps the child. Until then it would be a zombie, which still has its entry in
    // /proc.
    ASSERT_EQ(child, ::waitpid(child, &waitStatus, 0));
    EXPECT_FALSE(processgroupid_getProcessGroupIdInput(child));
    const processgroupid::OwnedResult result = processgroupid_calculateForProcess(child);
    // The expected group comes from the same calculation given neither input nor settings, so no
    // fixed number has to be kept in step with it.
    const processgroupid::OwnedResult empty(processgroupid::processgroupid_calculate(nullptr, nullptr));
    EXPECT_EQ(empty->groupId, result->groupId);
}

// The ids and names of a result and its items' values, as one text.
std::string describe(const processgroupid::ProcessGroupIdResult& result) {
    // The names stand in brackets so that a search for "[ownapp" finds a name that starts so, and
    // not the same text in an item's value.
    std::string text = std::to_string(result.groupId) + " " + std::to_string(result.nodeId) + " " +
                       std::to_string(result.groupInstanceId) + " " + std::to_string(result.processGroupType) + " " +
                       std::to_string(result.invalid) + " [" + result.groupName + "] [" + result.nodeName + "]";
    for (uint64_t i = 0; i < result.groupIdItemCount; ++i) text += std::string(" g:") + result.groupIdItems[i].value;
    for (uint64_t i = 0; i < result.nodeIdItemCount; ++i) text += std::string(" n:") + result.nodeIdItems[i].value;
    return text;
}

// A Node.js application of nobody's whose "package.json" names the
// application, or is a link to a file only root may read. The group is
// computed by a child that stands in the process's root as nobody: it comes
// back whole, the application's own name in it, and the root-only file
// unread.
TEST(ProcessIdentityTest, theGroupIsComputedWithTheProcessUsersRights) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root drops to the process's user";
    testsupport::ScratchDirectory directory("kestrova-identity");
    // Others may pass through the directory but not list it: uid 65534 needs that to reach the
    // program under app/ by its path.
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0711));
    const std::string secret = directory.write("secret.json", "{\"name\": \"rootonly\"}\n");
    ASSERT_EQ(0, ::chmod(secret.c_str(), 0600));
    const std::string app = directory.makeDirectory("app", 0755);
    const std::string node = directory.at("app/node");
    // The owner is changed last, so that the copied program and the empty index.js belong to uid
    // 65534 along with the directory.
    ASSERT_EQ(0, testsupport::runShell("cp " + testsupport::helperPath("IdleChild") + " " + node + " && touch " + app +
                                       "/index.js && chown -R 65534:65534 " + app)
                     .exitCode);
    struct Case {
        const char* package;
        bool linked;
        const char* name;
    };
    // With the link unreadable there is no package name to use, and the script's own file name is
    // expected in its place.
    const Case cases[] = {{"{\"name\": \"ownapp\"}\n", false, "ownapp"}, {nullptr, true, "index.js"}};
    for (const Case& c : cases) {
        // The second pass finds the first one's regular file here, and symlink fails on an
        // existing name, so it is removed first. On the first pass there is nothing to remove, and
        // the result is ignored.
        const std::string package = app + "/package.json";
        ::unlink(package.c_str());
        if (c.linked) {
            ASSERT_EQ(0, ::symlink(secret.c_str(), package.c_str()));
        } else {
            testsupport::writeFile(package, c.package);
        }
        std::string dropped;
        std::string direct;
        // setpriv changes the user and group, drops the supplementary groups and then executes the
        // copied node in the same process, so the callback's pid is that of the application.
        testsupport::runProgram(
            "/usr/bin/setpriv",
            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", node, app + "/index.js"}, {}, app,
            [&](pid_t pid, const std::string&) {
                // Both results are taken while the child lives: the first through the path that
                // drops rights, the second by calculating in this process, still as root.
                dropped = describe(processgroupid_calculateForProcess(pid).get());
                Settings settings(processgroupid::processgroupid_loadSettings());
                std::unique_ptr<ProcessInputRecord> record = dumpproc_readProcessInput(pid, settings.get());
                ASSERT_TRUE(record);
                direct = describe(processgroupid::OwnedResult(
                                      processgroupid::processgroupid_calculate(&record->input(), settings.get()))
                                      .get());
            });
        EXPECT_NE(std::string::npos, dropped.find(std::string("[") + c.name)) << dropped;
        // describe() includes the item values, so this also catches the name of the root-only file
        // turning up outside the group and node names.
        EXPECT_EQ(std::string::npos, dropped.find("rootonly")) << dropped;
        // Root's own calculation follows the link; the user's never does.
        if (c.linked) {
            EXPECT_NE(std::string::npos, direct.find("rootonly")) << direct;
        } else {
            EXPECT_EQ(direct, dropped);
        }
    }
}

// A container's "container.conf" is the user's file: root reads it in a child
// with the process user's rights, so its names are read, and a link to a file
// only root may read gives none.
TEST(ProcessIdentityTest, containerNamesAreReadWithTheProcessUsersRights) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root drops to the process's user";
    testsupport::ScratchDirectory directory("kestrova-container");
    ASSERT_EQ(0, ::chmod(directory.path().c_str(), 0711));
    const std::string names = "[container]\ncontainerName web\nimageName registry/app:1\n";
    // The contents are well formed, so if the file were read through the link, names would be
    // found and the test would fail. An unparsable file would prove nothing.
    const std::string secret = directory.write("secret.conf", "[container]\ncontainerName rootonly\nimageName x\n");
    ASSERT_EQ(0, ::chmod(secret.c_str(), 0600));
    // Read once per test program, before any other use of the directory.
    ASSERT_EQ(0, ::setenv("QV_VAR_CONFIG_DIR", directory.path().c_str(), 1));
    const std::string config = directory.at("corvaline/kestrova/agent/config");
    // mkdir applies the umask to the directories it makes, so the mode is set explicitly to let
    // the process user pass through each of them.
    ASSERT_EQ(0,
              testsupport::runShell("mkdir -p " + config + " && chmod -R 0755 " + directory.at("corvaline")).exitCode);
    const std::string file = config + "/container.conf";
    for (const bool linked : {false, true}) {
        ::unlink(file.c_str());
        if (linked) {
            ASSERT_EQ(0, ::symlink(secret.c_str(), file.c_str()));
        } else {
            testsupport::writeFile(file, names);
        }
        // Declared anew in each pass, so names found in the regular file cannot linger into the
        // pass with the link.
        bool found = false;
        std::string name;
        std::string image;
        testsupport::runProgram(
            "/usr/bin/setpriv",
            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", testsupport::helperPath("IdleChild")}, {},
            directory.path(),
            [&](pid_t pid, const std::string&) { found = dumpproc_readContainerNames(pid, name, image); });
        if (linked) {
            EXPECT_FALSE(found) << name;
        } else {
            EXPECT_TRUE(found);
            EXPECT_EQ("web", name);
            EXPECT_EQ("registry/app:1", image);
        }
    }
}

// What the child sends back is checked as read: a result crosses whole, and
// cut, padded or forged output is refused, leaving the held result alone.
TEST(ProcessIdentityTest, aGroupResultCrossesThePipeWholeOrNotAtAll) {
    // Value-initialised, so that fields not set below, such as the ids left out and unused items,
    // hold zeros when the record is encoded.
    processgroupid::ProcessGroupIdResult made{};
    made.groupId = 0x1234;
    made.processGroupType = 3;
    std::strcpy(made.groupName, "Tomcat shop");
    made.groupIdItemCount = 2;
    made.groupIdItems[0] = {7, 0, strdup("/srv/shop.jar"), 0, 1};
    // An empty value must cross as well: a text of length zero is valid and must not be taken for
    // a missing one.
    made.groupIdItems[1] = {9, 1, strdup(""), 1, 0};
    made.nodeIdItemCount = 1;
    made.nodeIdItems[0] = {10, 0, strdup("node-1"), 0, 0};
    const processgroupid::OwnedResult original(made);
    const std::string bytes = dumpproc_encodeGroupResult(original.get());
    processgroupid::OwnedResult back;
    ASSERT_TRUE(dumpproc_decodeGroupResult(bytes, back));
    EXPECT_EQ(describe(original.get()), describe(back.get()));
    // describe() leaves out the items' flags, so they are compared on their own.
    EXPECT_EQ(1, back->groupIdItems[0].isPath);
    EXPECT_EQ(1, back->groupIdItems[1].instance);

    // The encoded form starts with the fixed-size record; the texts follow, each with an 8-byte
    // length before it. The first text's characters therefore begin at record + 8.
    const size_t record = sizeof(processgroupid::ProcessGroupIdResult);
    // Overwrites bytes in a copy and keeps the total length, so a check of the overall size alone
    // would not refuse these variants.
    auto changed = [&](size_t at, const std::string& with) {
        return std::string(bytes).replace(at, with.size(), with);
    };
    const uint64_t eleven = 11;
    const uint64_t huge = 1u << 20;
    // The first three have the wrong length: one byte short, one too many, and a record that is
    // itself incomplete. The others keep the length but carry a wrong count, name, text length or
    // character. The NUL replaces the second '/' of "/srv/shop.jar", at index 4.
    const std::string forged[] = {
        bytes.substr(0, bytes.size() - 1),
        bytes + "x",
        bytes.substr(0, record - 1),
        changed(offsetof(processgroupid::ProcessGroupIdResult, groupIdItemCount),
                std::string(reinterpret_cast<const char*>(&eleven), sizeof eleven)),
        changed(offsetof(processgroupid::ProcessGroupIdResult, groupName), std::string(100, 'x')),
        changed(record, std::string(reinterpret_cast<const char*>(&huge), sizeof huge)),
        changed(record + 8 + 4, std::string(1, '\0')),  // a NUL inside "/srv/shop.jar"
    };
    for (const std::string& output : forged) {
        processgroupid::ProcessGroupIdResult held{};
        // A marker value: a decoder that filled the caller's result before it had checked
        // everything would overwrite the 99.
        held.groupId = 99;
        processgroupid::OwnedResult kept(held);
        EXPECT_FALSE(dumpproc_decodeGroupResult(output, kept)) << output.size();
        EXPECT_EQ(99u, kept->groupId);
    }
}

TEST(ProcessIdentityTest, attachesEveryTaskAndLeavesItStopped) {
    bool checked = false;
    testsupport::runProgram(testsupport::helperPath("IdleChild"), {"IdleChild", "threads=3"}, {}, "",
                            [&](pid_t pid, const std::string&) {
                                std::vector<int> tids;
                                EXPECT_TRUE(dumpproc_forEachTask(pid, [&](int tid) {
                                    tids.push_back(tid);
                                    return true;
                                }));
                                // The main thread and the three started, and under
                                // ThreadSanitizer its runtime's background thread.
                                EXPECT_GE(tids.size(), 4u);
                                // Sorted in a copy because the order of the visits is not part of
                                // what is tested, just that each listed task was visited once.
                                std::vector<int> sorted = tids;
                                std::sort(sorted.begin(), sorted.end());
                                EXPECT_EQ(listedTasks(pid), sorted);
                                // Lower-case 't' is the kernel's letter for a task stopped by its
                                // tracer, so the tasks are still attached after the walk returns.
                                for (int tid : tids) EXPECT_EQ('t', taskState(pid, tid)) << tid;
                                // A task can have one tracer attachment at a time, so the second
                                // walk could not attach before these are released.
                                for (int tid : tids) processgroupid::ptracehelper_detach(tid);
                                // A failing callback ends the walk after the first task.
                                int calls = 0;
                                EXPECT_FALSE(dumpproc_forEachTask(pid, [&](int tid) {
                                    ++calls;
                                    processgroupid::ptracehelper_detach(tid);
                                    return false;
                                }));
                                EXPECT_EQ(1, calls);
                                checked = true;
                            });
    EXPECT_TRUE(checked);
    // The id lies above the highest one Linux hands out, so there is no process to walk and the
    // empty callback is not called.
    EXPECT_FALSE(dumpproc_forEachTask(0x7ffffff0, nullptr));
}

TEST(AgentIdentityTest, namesAgentModulesAndTheirTypes) {
    struct Case {
        const char* module;
        const char* executable;
        bool agent;
        int type;
    };
    // The two answers are independent. A module can have a type without counting as an agent
    // module, and the type may come from the executable when the module's name gives none:
    // libc.so.6 in kestrovaupdater is type 18, yet libc.so.6 itself is no agent module.
    const Case cases[] = {
        {"/opt/kestrova/lib64/libkestrovaagentjava.so", "", true, 1},
        {"/opt/kestrova/lib64/libagentdotnet.so", "", true, 2},
        {"/opt/x/libagentcore.so", "", false, 1},
        {"/opt/x/unknown-agentnode.so", "", false, 0},  // "unknown" is index 0 and tried first
        {"/opt/vemor/agent/lib64/liboneagentnode.so", "", true, 11},
        {"/opt/x/libagentsdk.so", "", false, 3},
        {"/opt/x/libagentremoteplugin.so", "", false, 20},
        {"/usr/lib/libc.so.6", "/opt/kestrova/bin/kestrovaupdater", false, 18},
        {"/usr/lib/libc.so.6", "/opt/x/corvalineloganalyticsprocessor", false, 13},
        {"/usr/lib/libc.so.6", "/usr/bin/node", false, 0},
        {"vemoragentproc", "", true, 16},
    };
    for (const Case& c : cases) {
        CrashSummary summary;
        summary.executablePath = c.executable;
        EXPECT_EQ(c.agent, dumpproc_isAgentModule(c.module)) << c.module;
        EXPECT_EQ(c.type, dumpproc_moduleAgentType(summary, c.module)) << c.module;
    }
    // The name is matched in the whole path, so a directory is enough even though the file is just
    // called "x".
    EXPECT_TRUE(dumpproc_isAgentModule("/opt/corvalineloganalyticsprocessor/bin/x"));
    // 21 still has a name, while a number past the known types gives null rather than an empty
    // text, so callers have to check for it.
    EXPECT_STREQ("agentsdk", dumpproc_moduleNameOfAgentType(21));
    EXPECT_EQ(nullptr, dumpproc_moduleNameOfAgentType(22));
}

TEST(AgentIdentityTest, readsTheInstallerVersionFileElseBinariesJson) {
    // Two entries carry a version and the second is the one expected, so a reader that stopped at
    // the first would fail.
    const std::string json = R"({"os":{"main":[{"installer-version":"first"},)"
                             R"({"installer-version":"1.2.3.20240101-101010"}]}})";
    struct Case {
        const char* versionFile;  // null: none
        std::string binaries;     // empty: none
        std::string expected;
    };
    // A version from the JSON is cut to 49 characters, here from 60. An empty version file counts
    // as none and leads on to the JSON, and broken or incomplete JSON gives an empty text.
    const Case cases[] = {
        {"1.2.3.20240101-101010\n", "", "1.2.3.20240101-101010\n"},  // taken as it stands
        {nullptr, json, "1.2.3.20240101-101010"},
        {nullptr, R"({"os":{"main":[{}]}})", ""},
        {nullptr, R"({"os":{"main":[{}, {"installer-version":")" + std::string(60, 'v') + R"("}]}})",
         std::string(49, 'v')},
        {nullptr, "{not json", ""},
        {"", json, "1.2.3.20240101-101010"},
        {nullptr, "", ""},
    };
    for (const Case& c : cases) {
        testsupport::ScratchDirectory root("kestrova-install");
        // Null makes no file at all, while "" makes an empty one; the cases need both.
        if (c.versionFile != nullptr) root.write("installer.version", c.versionFile);
        if (!c.binaries.empty()) root.write("conf/binaries.json", c.binaries);
        EXPECT_EQ(c.expected, dumpproc_readInstallerVersion(root.path())) << c.binaries;
    }
    // 60 bytes are no version: binaries.json answers.
    testsupport::ScratchDirectory root("kestrova-install");
    // Length is treated differently by source: a version file this long is passed over entirely,
    // while a JSON value of the same 60 bytes is shortened.
    root.write("installer.version", std::string(60, '1'));
    root.write("conf/binaries.json", json);
    EXPECT_EQ("1.2.3.20240101-101010", dumpproc_readInstallerVersion(root.path()));
}
