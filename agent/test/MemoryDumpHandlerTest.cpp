// The host's one memory-dump handler: agent processes sharing a temporary
// directory compete for its lock, a killed holder hands over with the saved
// history, an idle pass writes nothing and a planted lock file stops a
// process from taking part.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SupportAlertTestSupport.h"
#include "diskserialization.pb.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

namespace {

const char* const LOCK_FILE = "QV_SingleProcessMemoryDumpHandlerMutex.lock";

class MemoryDumpHandlerTest : public ::testing::Test {
protected:
    MemoryDumpHandlerTest() : temp_("kestrova-handler-tmp"), storage_("kestrova-handler-storage") {}

    std::vector<std::string> arguments(const std::string& mode) const {
        return {testsupport::helperPath("MemoryDumpHandlerHelper"), storage_.path(), mode};
    }
    std::vector<std::string> environment() const { return {"TMPDIR=" + temp_.path()}; }
    testsupport::ChildResult pass() const { return testsupport::runChild(arguments("pass"), environment()); }
    std::string dumps() const { return storage_.at("log/memorydump"); }
    // Beside the folder it guards, not in the shared temporary folder.
    std::string lockFile() const { return storage_.at(std::string("log/") + LOCK_FILE); }

    // A store naming these dumps, as the official library writes it.
    void writeStore(const std::vector<std::string>& names) const {
        diskserialization::CrushArtifactsList list;
        for (const std::string& name : names) list.add_artifacts()->mutable_filename()->set_value(name);
        testsupport::writeFile(dumps() + "/supportalertstore", list.SerializeAsString());
    }
    std::vector<std::string> storedNames() const {
        diskserialization::CrushArtifactsList list;
        EXPECT_TRUE(list.ParseFromString(testsupport::readFile(dumps() + "/supportalertstore")));
        std::vector<std::string> names;
        for (const auto& artifact : list.artifacts()) names.push_back(artifact.filename().value());
        return names;
    }

    testsupport::ScratchDirectory temp_;
    testsupport::ScratchDirectory storage_;
};

TEST_F(MemoryDumpHandlerTest, oneProcessHoldsTheLockAnotherSkipsAndTakesOverWithTheSavedHistoryAfterAKill) {
    storage_.makeDirectory("log/memorydump/1_1", 0700);
    const std::string old = storage_.makeDirectory("log/memorydump/2_2", 0700);
    const timeval eightDaysAgo[2] = {{time(nullptr) - 8 * 86400, 0}, {time(nullptr) - 8 * 86400, 0}};
    ASSERT_EQ(0, utimes(old.c_str(), eightDaysAgo));
    writeStore({"1_1", "2_2", "3_3"});

    std::string second;
    const testsupport::ChildResult holder = testsupport::runChild(arguments("hold"), environment(), [&](pid_t pid) {
        second = pass().output;
        // The holder aged the week-old dump and saved the history without it.
        EXPECT_EQ((std::vector<std::string>{"1_1"}), storedNames());
        kill(pid, SIGKILL);
    });
    EXPECT_EQ("acquired 2\n", holder.output);  // 3_3 has no entry any more
    EXPECT_EQ("skipped\n", second);
    EXPECT_FALSE(supportalerttest::exists(old));
    const testsupport::ChildResult takeover = pass();
    EXPECT_EQ("acquired 1\n", takeover.output);
}

TEST_F(MemoryDumpHandlerTest, anIdlePassWritesNoFile) {
    const testsupport::ChildResult run = pass();
    EXPECT_EQ("acquired 0\n", run.output);
    EXPECT_EQ(01777, supportalerttest::modeOf(dumps()));
    EXPECT_EQ("", testsupport::runShell("ls -A '" + dumps() + "'").output);
}

TEST_F(MemoryDumpHandlerTest, aLockFileThatIsALinkOrAnotherUsersKeepsTheProcessOut) {
    struct Case {
        const char* name;
        std::string command;  // plants the lock file
    };
    std::vector<Case> cases = {{"a link", "ln -s '" + storage_.at("elsewhere") + "' '" + lockFile() + "'"}};
    if (geteuid() == 0)
        cases.push_back({"another user's", "touch '" + lockFile() + "' && chown 65534 '" + lockFile() + "'"});
    ASSERT_EQ(0, testsupport::runShell("mkdir -p '" + storage_.at("log") + "'").exitCode);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::runShell("rm -f '" + lockFile() + "'");
        ASSERT_EQ(0, testsupport::runShell(c.command).exitCode);
        EXPECT_EQ("refused\n", pass().output);
        EXPECT_FALSE(supportalerttest::exists(storage_.at("elsewhere")));
    }
}

}  // namespace
