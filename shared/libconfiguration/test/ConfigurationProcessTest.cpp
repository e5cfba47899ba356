// The configuration in child processes with a controlled environment: which
// source wins, and how the home, the library and the storage directory are found.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <apr_errno.h>

#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "util/Path.h"

using testsupport::ChildResult;
using testsupport::helperPath;
using testsupport::runChild;
using testsupport::ScratchDirectory;

namespace {

std::string helper() { return helperPath("ConfigurationHelper"); }

// The value of a "name=value" line of the helper's output.
std::string valueOf(const std::string& output, const std::string& name) {
    // The name must stand at the start of the output or right after a line break, so "server" does
    // not match inside a longer name that ends in it.
    std::string prefix = name + "=";
    size_t at = output.compare(0, prefix.size(), prefix) == 0 ? 0 : output.find("\n" + prefix);
    // Tells a line that is absent from one whose value is empty.
    if (at == std::string::npos) return "<missing>";
    if (at != 0) ++at;
    size_t end = output.find('\n', at);
    // If the last line has no line break, end is npos and the length becomes huge; substr then
    // cuts it to what is left.
    return output.substr(at + prefix.size(), end - at - prefix.size());
}

void copyFile(const std::string& from, const std::string& to) {
    testsupport::writeFile(to, testsupport::readFile(from));
}

// A numeric user and group id without root's rights. The helper switches to it, and some shell
// commands below spell it out as 65534.
const uid_t NOBODY = 65534;

// How many lines start with head and hold part.
size_t linesWith(const std::string& text, const std::string& head, const std::string& part) {
    size_t count = 0;
    for (size_t begin = 0; begin < text.size();) {
        size_t end = text.find('\n', begin);
        // The last line counts even without a line break at its end.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(begin, end - begin);
        if (line.compare(0, head.size(), head) == 0 && line.find(part) != std::string::npos) ++count;
        begin = end + 1;
    }
    return count;
}

bool hasLineWith(const std::string& text, const std::string& head, const std::string& part) {
    return linesWith(text, head, part) != 0;
}

}  // namespace

// Each source gets a size of its own, 1kib, 2kib or 3kib, so the resulting 1024, 2048 or 3072
// reveals which one won. 25165824 is the default. An empty QV_ variable still hides its VEMOR_
// counterpart, yet it does not keep an argument from being used.
TEST(ConfigurationProcessTest, environmentAndOptionTextPrecedence) {
    struct Case {
        const char* description;
        std::vector<std::string> environment;
        std::vector<std::string> arguments;
        const char* bufferSize;
    } cases[] = {
        {"default", {}, {"options", ""}, "25165824"},
        {"QV_ beats VEMOR_", {"QV_BUFFERSIZE=1kib", "VEMOR_BUFFERSIZE=2kib"}, {"options", ""}, "1024"},
        {"VEMOR_ alone", {"VEMOR_BUFFERSIZE=2kib"}, {"options", ""}, "2048"},
        {"empty QV_ hides VEMOR_", {"QV_BUFFERSIZE=", "VEMOR_BUFFERSIZE=2kib"}, {"options", ""}, "25165824"},
        {"option text beats both",
         {"QV_BUFFERSIZE=1kib", "VEMOR_BUFFERSIZE=2kib"},
         {"options", "buffersize=3kib"},
         "3072"},
        {"arguments beat the environment", {"QV_BUFFERSIZE=1kib"}, {"arguments", "0", "buffersize=3kib"}, "3072"},
        {"environment first", {"QV_BUFFERSIZE=1kib"}, {"arguments", "1", "buffersize=3kib"}, "1024"},
        {"environment first, variable empty", {"QV_BUFFERSIZE="}, {"arguments", "1", "buffersize=3kib"}, "3072"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{helper()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // A child per case is needed because the environment belongs to a whole process; variables
        // set for one case cannot reach the next.
        ChildResult child = runChild(arguments, c.environment);
        ASSERT_EQ(0, child.exitCode) << c.description;
        EXPECT_EQ(c.bufferSize, valueOf(child.output, "buffersize")) << c.description << "\n" << child.output;
    }
}

// Some variable names differ from the option's key: "server" is read from QV_CONNECTION_POINT, so
// the value in QV_SERVER must have no effect.
TEST(ConfigurationProcessTest, environmentUsesTheSuffixNotTheKey) {
    ChildResult child = runChild({helper(), "options", "agentname=app"},
                                 {"QV_CONNECTION_POINT=https://env:443", "QV_SERVER=https://wrong", "QV_WAIT=abc",
                                  "QV_LOGLEVEL=debug", "QV_LOGLEVELFILE=fine", "QV_AGENTNAME=fromenv"});
    ASSERT_EQ(0, child.exitCode);
    EXPECT_EQ("https://env:443", valueOf(child.output, "server"));
    // Both sources name the agent, and the option text wins over QV_AGENTNAME.
    EXPECT_EQ("app", valueOf(child.output, "agentname"));
    // "wait" reads QV_WAIT: 'abc' holds no number and gives 0 seconds.
    EXPECT_EQ("0", valueOf(child.output, "wait"));
    // "loglevel" has no environment variable; "loglevelfile" has.
    EXPECT_EQ("2", valueOf(child.output, "loglevelfile"));
}

TEST(ConfigurationProcessTest, homeComesFromQvBeforeVemor) {
    ChildResult both = runChild({helper(), "home"}, {"QV_HOME=/q", "VEMOR_HOME=/v"});
    EXPECT_EQ("/q", valueOf(both.output, "home"));
    ChildResult fallback = runChild({helper(), "home"}, {"VEMOR_HOME=/v"});
    EXPECT_EQ("/v", valueOf(fallback.output, "home"));
    // Without a variable the home is derived from the library, here the helper program.
    ChildResult derived = runChild({helper(), "home"}, {});
    // Three levels up from the program file matches the layout home/agent/lib64/library. The build
    // folder does not have that layout, hence the warning expected below.
    std::string expected = util::Path::getParent(helper(), 3);
    EXPECT_EQ(expected, valueOf(derived.output, "home"));
    EXPECT_NE(std::string::npos,
              derived.output.find("log:5:Non-standard deployment detected - assuming '" + expected + "' as home"));
}

TEST(ConfigurationProcessTest, libraryFromTheEnvironmentMustBeAnElfFile) {
    ScratchDirectory home("kestrova-config", 0755);
    const std::string libraryDirectory = home.makeDirectory("agent/lib64", 0755);
    // The home is known but holds no library file yet. That gives APR_EDSOOPEN, while APR_NOTFOUND
    // further down means that no variable pointed to a library at all.
    ChildResult missing = runChild({helper(), "library-environment"}, {"QV_HOME=" + home.path()});
    EXPECT_EQ(std::to_string(APR_EDSOOPEN), valueOf(missing.output, "status"));

    // A copy of the helper program is enough to stand in for the library, since it is an ELF file.
    copyFile(helper(), libraryDirectory + "/libkestrova.so");
    ChildResult found = runChild({helper(), "library-environment"}, {"VEMOR_HOME=" + home.path()});
    EXPECT_EQ("0", valueOf(found.output, "status"));
    EXPECT_EQ(libraryDirectory + "/libkestrova.so", valueOf(found.output, "library"));

    // QV_AGENTLIBRARY names the file directly, so no home variable is needed.
    ChildResult named =
        runChild({helper(), "library-environment"}, {"QV_AGENTLIBRARY=" + libraryDirectory + "/libkestrova.so"});
    EXPECT_EQ("0", valueOf(named.output, "status"));

    ChildResult none = runChild({helper(), "library-environment"}, {});
    EXPECT_EQ(std::to_string(APR_NOTFOUND), valueOf(none.output, "status"));
}

TEST(ConfigurationProcessTest, storageFallsThroughCandidatesAUserCannotWrite) {
    // Only root may switch to another user id. Besides, root could write to the folders that are
    // meant to be read-only here.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the helper as another user";
    ScratchDirectory base("kestrova-config", 0755);
    std::string readOnly = base.makeDirectory("readonly", 0755);
    // Mode 01777 is that of a usual temporary folder: everyone may create entries, but only the
    // owner of an entry, the owner of the folder or root may remove or rename it.
    std::string shared = base.makeDirectory("shared", 01777);
    std::string asNobody[] = {"--as-user", std::to_string(NOBODY), std::to_string(NOBODY)};

    // The storage option and the home are read-only for this user; the shared
    // temporary directory is next.
    ChildResult child = runChild({helper(), asNobody[0], asNobody[1], asNobody[2], "storage", readOnly + "/store"},
                                 {"QV_HOME=" + readOnly, "TMPDIR=" + shared});
    ASSERT_EQ(0, child.exitCode) << child.output;
    // Below the shared folder each user gets a name with the user id in it, here vemor-65534.
    const std::string own = shared + "/vemor-" + std::to_string(NOBODY);
    EXPECT_EQ(own, valueOf(child.output, "storage")) << child.output;
    // Each candidate that was passed over leaves its own message. The option's names the store
    // folder, and the home's names the log folder below it.
    EXPECT_NE(std::string::npos,
              child.output.find("log:4:Unable to create storage directory '" + readOnly + "/store'"));
    EXPECT_NE(std::string::npos,
              child.output.find("log:4:Unable to create agent download directory '" + readOnly + "/log'"));
    struct stat info;
    ASSERT_EQ(0, stat(own.c_str(), &info));
    EXPECT_EQ(NOBODY, info.st_uid);
}

// Two users with the defaults and homes they cannot write: each has a
// storage of its own below the shared temporary folder, which the other
// cannot enter.
TEST(ConfigurationProcessTest, twoUsersWithTheDefaultsShareNoFolder) {
    // The helper has to run under two different user ids, which only root can arrange.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the helper as other users";
    ScratchDirectory base("kestrova-config", 0755);
    std::string readOnly = base.makeDirectory("readonly", 0755);
    std::string shared = base.makeDirectory("shared", 01777);
    const uid_t users[] = {NOBODY, 1000};
    for (const uid_t user : users) {
        SCOPED_TRACE(user);
        const std::string id = std::to_string(user);
        ChildResult child =
            runChild({helper(), "--as-user", id, id, "storage", ""}, {"QV_HOME=" + readOnly, "TMPDIR=" + shared});
        ASSERT_EQ(0, child.exitCode) << child.output;
        const std::string own = shared + "/vemor-" + id;
        EXPECT_EQ(own, valueOf(child.output, "storage")) << child.output;
        // Ownership and mode 0700 together keep the other user out, and they must hold for log as
        // well as for the storage folder itself.
        for (const std::string& folder : {own, own + "/log"}) {
            struct stat info;
            ASSERT_EQ(0, stat(folder.c_str(), &info)) << folder;
            EXPECT_EQ(user, info.st_uid) << folder;
            EXPECT_EQ(0700u, info.st_mode & 07777) << folder;
        }
    }
    // The other user's agent refuses a storage it does not own.
    ChildResult other = runChild({helper(), "--as-user", "1000", "1000", "storage", shared + "/vemor-65534"},
                                 {"QV_HOME=" + readOnly, "TMPDIR=" + shared});
    // User 1000 is pointed at the folder that belongs to 65534. The search goes on and ends at
    // this user's own folder, as if no option had been given.
    EXPECT_EQ(shared + "/vemor-1000", valueOf(other.output, "storage")) << other.output;
}

// A storage folder another user made, or one below a folder others may write,
// is refused wherever it lies (not only below the temporary folder: in
// /var/tmp too), and a link he planted is not followed into a folder of this
// user's.
TEST(ConfigurationProcessTest, aStorageAnotherUserCouldChangeIsRefusedWhereverItLies) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ScratchDirectory base("kestrova-config", 0755);
    std::string readOnly = base.makeDirectory("readonly", 0755);
    std::string temp = base.makeDirectory("temp", 01777);
    std::string elsewhere = base.makeDirectory("elsewhere", 01777);
    // The planted links lead here. Root could write to this folder, so anything that turns up in
    // it would prove that a link was followed.
    std::string rootOnly = base.makeDirectory("rootonly", 0700);
    // Without the sticky bit, any user could rename or replace entries in this folder, so nothing
    // below it can serve as storage.
    std::string open = base.makeDirectory("open", 0777);
    // The commands run through this prefix create entries that really belong to user 65534, with
    // no group rights left over from root.
    const std::string asHim = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    ASSERT_EQ(0, testsupport::runShell(asHim + "mkdir -m 0777 '" + elsewhere + "/his'").exitCode);
    ASSERT_EQ(0, testsupport::runShell(asHim + "ln -s '" + rootOnly + "' '" + elsewhere + "/his/link'").exitCode);
    ASSERT_EQ(0, testsupport::runShell(asHim + "ln -s '" + rootOnly + "' '" + elsewhere + "/link'").exitCode);
    // A real shared folder other than /tmp, where the scratch folders lie.
    const ChildResult made = testsupport::runShell(asHim + "mktemp -d /var/tmp/kestrova-his-XXXXXX");
    ASSERT_EQ(0, made.exitCode) << made.output;
    // mktemp ends the path it prints with a line break, which must not become part of the folder's
    // name.
    const std::string varTmp = made.output.substr(0, made.output.find('\n'));
    // Removes the folder when the test function is left, including the early return of a failed
    // ASSERT. It lies in /var/tmp, outside the scratch folder, so it needs its own cleanup.
    struct Removed {
        std::string folder;
        ~Removed() { static_cast<void>(testsupport::runShell("rm -rf '" + folder + "'")); }
    } removed{varTmp};
    // The refused folder is the first one on the way down that fails the check. For his/link that
    // is "his", before the link is even reached; for open/store it is open, since store does not
    // exist yet.
    const struct {
        std::string storage;
        std::string refused;  // the folder the refusal names
    } cases[] = {
        {elsewhere + "/his", elsewhere + "/his"},
        {varTmp, varTmp},
        {elsewhere + "/his/link", elsewhere + "/his"},
        {elsewhere + "/link", elsewhere + "/link"},
        {open + "/store", open},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.storage);
        // The home lies below the folder others may write: refused too.
        ChildResult child = runChild({helper(), "storage", c.storage}, {"QV_HOME=" + open + "/home", "TMPDIR=" + temp});
        ASSERT_EQ(0, child.exitCode) << child.output;
        // The option and the home both drop out, so the folder below TMPDIR remains. The helper
        // runs as root here, which makes its name vemor-0.
        EXPECT_EQ(temp + "/vemor-0", valueOf(child.output, "storage")) << child.output;
        // One line says so.
        EXPECT_TRUE(linesWith(child.output, "log:4:", "'" + c.storage + "'") == 1 &&
                    hasLineWith(child.output, "log:4:", ": File/Path='" + c.refused + "' : "))
            << child.output;
        // Nothing may have been created through either link, and the next check wants no store
        // folder left below the open one.
        EXPECT_EQ("", testsupport::runShell("ls -A '" + rootOnly + "'").output);
        EXPECT_NE(0, access((open + "/store").c_str(), F_OK));
    }
}

// A storage named from the root is used while the working folder is gone (a
// release folder a deploy pruned): only a relative one lies below it.
TEST(ConfigurationProcessTest, aStorageNamedFromTheRootNeedsNoWorkingFolder) {
    ScratchDirectory base("kestrova-config", 0755);
    const std::string readOnly = base.makeDirectory("readonly", 0755);
    const std::string temp = base.makeDirectory("temp", 01777);
    const std::string gone = base.makeDirectory("gone", 0755);
    // The shell enters the folder, removes it and then starts the helper, which therefore runs
    // with a working folder that no longer exists. The variables are set on the command line for
    // the helper alone.
    const ChildResult child =
        testsupport::runShell("cd '" + gone + "' && rmdir '" + gone + "' && QV_HOME='" + readOnly + "' TMPDIR='" +
                              temp + "' '" + helper() + "' storage '" + base.at("store") + "'");
    EXPECT_EQ(base.at("store"), valueOf(child.output, "storage")) << child.output;
    struct stat info;
    // The log subfolder shows that the storage was really set up, not merely returned as a path.
    EXPECT_EQ(0, stat(base.at("store/log").c_str(), &info));
}

// The last candidate is refused here, so every candidate fails and the current directory remains.
TEST(ConfigurationProcessTest, sharedStorageOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a directory of another user";
    ScratchDirectory base("kestrova-config", 0755);
    std::string readOnly = base.makeDirectory("readonly", 0755);
    std::string shared = base.makeDirectory("shared", 01777);
    // Takes the very name that the helper would choose for itself as user 65534, so the last
    // candidate is already occupied.
    std::string planted = base.makeDirectory("shared/vemor-" + std::to_string(NOBODY), 0777);
    // The owner becomes 65533, neither root nor the user the helper runs as. The mode 0777 would
    // allow writing, so a plain writability test would not be enough to refuse the folder.
    ASSERT_EQ(0, chown(planted.c_str(), NOBODY - 1, NOBODY - 1));
    ChildResult child =
        runChild({helper(), "--as-user", std::to_string(NOBODY), std::to_string(NOBODY), "storage", readOnly},
                 {"QV_HOME=" + readOnly, "TMPDIR=" + shared});
    // "." is the working folder, the answer when the option, the home and the shared folder have
    // all been refused.
    EXPECT_EQ(".", valueOf(child.output, "storage")) << child.output;
    EXPECT_NE(std::string::npos, child.output.find("log:4:Agent directory '" + planted + "' not usable"))
        << child.output;
    // The working folder as the last resort says so, once, on standard error.
    const ChildResult printed =
        testsupport::runShell("QV_HOME='" + readOnly + "' TMPDIR='" + shared + "' '" + helper() +
                              "' --as-user 65534 65534 storage '" + readOnly + "' 2>&1 >/dev/null");
    // The command sends standard error to the captured output before it discards standard output,
    // so only the warning can appear here. Comparing the whole text also proves that it is printed
    // just once.
    EXPECT_EQ("WARNING: No usable storage directory; logs and configuration go to the working directory\n",
              printed.output);
}

// The file counts only for a standalone process that is not in classic-product mode. Otherwise its
// pairs are ignored and the defaults stay, and those differ by mode: port 8020 over http normally,
// port 8043 over https in classic-product mode.
TEST(ConfigurationProcessTest, standaloneProcessReadsTheDirectiveFile) {
    ScratchDirectory home("kestrova-standalone");
    const std::string file = home.at("agent/conf/standalone.conf");
    // Expected only where the file names a server. A file without one still has its other pairs
    // merged, so 2kib gives 2048, but this line is not logged.
    const std::string applied = "log:4:Applied configuration from file as default: " + file;
    struct Case {
        const char* description;
        const char* content;  // null: no file
        std::vector<std::string> environment;
        bool classic;
        const char* server;
        const char* bufferSize;
        bool appliedLine;
    } cases[] = {
        {"standalone",
         "server=http://file:1\nbuffersize=2kib\nloglevel=fine\n",
         {"QV_STANDALONE=true"},
         false,
         "http://file:1",
         "2048",
         true},
        {"no server: pairs merged, defaults kept",
         "buffersize=2kib\n",
         {"QV_STANDALONE=true"},
         false,
         "http://localhost:8020/communication",
         "2048",
         false},
        {"not standalone",
         "server=http://file:1\nbuffersize=2kib\n",
         {"QV_STANDALONE=false"},
         false,
         "http://localhost:8020/communication",
         "25165824",
         false},
        {"classic-product mode",
         "server=http://file:1\nbuffersize=2kib\n",
         {"QV_STANDALONE=true"},
         true,
         "https://localhost:8043/communication",
         "25165824",
         false},
        {"no file", nullptr, {"QV_STANDALONE=true"}, false, "http://localhost:8020/communication", "25165824", false},
    };
    // Not const, because the home's path is only known at run time and is added to each case's
    // environment below.
    for (Case& c : cases) {
        SCOPED_TRACE(c.description);
        // The cases share one home, so a case without a file has to delete what the case before it
        // wrote.
        if (c.content != nullptr) {
            home.write("agent/conf/standalone.conf", c.content);
        } else {
            ::unlink(file.c_str());
        }
        std::vector<std::string> arguments{helper()};
        // The mode switch goes before the command word "options", and the empty option text comes
        // last, so that settings can come only from the file or the defaults.
        if (c.classic) arguments.push_back("--classic");
        arguments.insert(arguments.end(), {"options", ""});
        c.environment.push_back("QV_HOME=" + home.path());
        ChildResult child = runChild(arguments, c.environment);
        ASSERT_EQ(0, child.exitCode) << child.output;
        EXPECT_EQ(c.server, valueOf(child.output, "server")) << child.output;
        EXPECT_EQ(c.bufferSize, valueOf(child.output, "buffersize")) << child.output;
        EXPECT_EQ(c.appliedLine, child.output.find(applied) != std::string::npos) << child.output;
        if (c.appliedLine) {
            // Without "consoleloglevel" the console follows the file's level.
            EXPECT_EQ("2", valueOf(child.output, "loglevelcon"));
        }
        // A missing file is a normal situation and must not produce a message with this prefix.
        if (c.content == nullptr) {
            EXPECT_EQ(std::string::npos, child.output.find("log:5:")) << child.output;
        }
    }
}
