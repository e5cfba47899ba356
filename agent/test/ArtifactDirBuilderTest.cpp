/*
 * Checks what a support alert leaves on disk: a directory named by time and process id, its
 * summary.txt and its artifacts, along with their modes, the refusals and the limits. Most tests
 * set up a builder over a scratch directory, add entries or artifacts, call store, and then read
 * the files and the recording log. The clock is fixed, so directory names can be computed in
 * advance and a step of one second yields a fresh one. The last two tests turn to the file size
 * signal.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "RecordingAgent.h"
#include "SupportAlertTestSupport.h"
#include "agent/SupportAlertContext.h"
#include "agent/supportalert/ArtifactDirBuilder.h"
#include "agent/supportalert/ArtifactDirectoryName.h"
#include "agent/supportalert/SimpleSummaryWriter.h"
#include "agent/supportalert/SupportAlertBuilder.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AgentVersion.h"
#include "util/FlagRegistry.h"

namespace {

using agent::supportalert::ArtifactDirBuilder;
using agent::supportalert::SupportAlertBuilder;
using supportalerttest::clockTime;
using supportalerttest::fixedClock;
using supportalerttest::localTime;
using supportalerttest::modeOf;
using supportalerttest::TimeZone;
using testsupport::readFile;

const std::string PID = std::to_string(getpid());

class ArtifactDirBuilderTest : public ::testing::Test {
protected:
    // zone_ is the first member, so the zone is in force when localTime works out the clock.
    // Months count from 1, and the directory name becomes 20180924162843, an underscore and the
    // process id.
    ArtifactDirBuilderTest() : zone_("UTC0"), scratch_("kestrova-artifacts") {
        clockTime() = localTime(2018, 9, 24, 16, 28, 43);
    }

    std::string header(const std::string& title, const std::string& type, const std::string& installer) const {
        return (title.empty() ? "" : title + "\n") + "agentType: " + type +
               "\nagentVersion: " + util::version::getFullVersion() + "\ninstallerVersion: " + installer + "\n";
    }

    TimeZone zone_;
    testsupport::ScratchDirectory scratch_;
    testsupport::RecordingLog log_;
    util::FlagRegistry flags_;
};

TEST_F(ArtifactDirBuilderTest, agentAndContextFormsWriteTheNamedDirectoryWithExactSummaryAndArtifacts) {
    agenttest::RecordingAgent agent("http://127.0.0.1:9", agent::AgentSettings(), agent::AGENT_TYPE_NODEJS,
                                    "NodeAgent");
    agent.options["storage"] = scratch_.path();
    const std::string installer = agent.getInstallerVersion().toString();
    const std::string base = scratch_.at("alerts");
    const std::string directory = base + "/20180924162843_" + PID;

    {  // agent form: the agent type's name
        auto writer = std::make_shared<agent::supportalert::SimpleSummaryWriter>();
        ArtifactDirBuilder builder(base, "uncaught javascript exception:", agent, flags_, &log_, &fixedClock);
        builder.addSummaryWriter(writer);
        // Written after the writer was added: the builder has to fetch the text at store, not when
        // the writer is handed over.
        writer->stream() << "line one\nline two";
        const std::string text = "text artifact\n";
        // The NUL bytes would cut the data short if it were treated as a C string; sizeof counts
        // the 5 bytes of the array.
        const char binary[] = {'\0', '\x01', '\xff', 'b', '\0'};
        const std::vector<char> vector = {'v', '\0', 'w'};
        builder.addArtifact("text.txt", text);
        builder.addArtifact("a/b/binary.bin", binary, sizeof binary);
        builder.addArtifact("vector.bin", vector);
        // Artifacts of size 0 are skipped, and the emptydir of the next one is not made either.
        builder.addArtifact("empty.bin", binary, 0);
        builder.addArtifact("emptydir/none.bin", std::vector<char>());
        // The temporary is gone by the time store runs, so the builder has to keep the text
        // itself. The variables above live to the end of the block and work with or without a
        // copy.
        builder.addArtifact("owned.txt", std::string("owned text"));
        // The path is known before store has created anything; a later test relies on this to
        // plant entries in its place.
        EXPECT_EQ(directory, builder.getDirectoryPath());
        builder.store();

        EXPECT_EQ(header("uncaught javascript exception:", "nodejs", installer) + "line one\nline two\n",
                  readFile(directory + "/summary.txt"));
        scratch_.write("expected/text.txt", text);
        scratch_.write("expected/binary.bin", std::string(binary, sizeof binary));
        scratch_.write("expected/vector.bin", std::string(vector.begin(), vector.end()));
        scratch_.write("expected/owned.txt", "owned text");
        for (const char* pair :
             {"text.txt text.txt", "a/b/binary.bin binary.bin", "vector.bin vector.bin", "owned.txt owned.txt"}) {
            const std::string names(pair);
            // A pair is the path below the artifact directory, a space, then the file name below
            // expected, so neither may contain a space.
            const std::string written = names.substr(0, names.find(' '));
            const std::string expected = names.substr(names.find(' ') + 1);
            EXPECT_EQ(0, testsupport::runShell("cmp '" + directory + "/" + written + "' '" +
                                               scratch_.at("expected/" + expected) + "'")
                             .exitCode)
                << written;
        }
        EXPECT_FALSE(supportalerttest::exists(directory + "/empty.bin"));
        EXPECT_FALSE(supportalerttest::exists(directory + "/emptydir"));
        EXPECT_EQ(0700, modeOf(directory));
        EXPECT_EQ(0700, modeOf(directory + "/a/b"));
        EXPECT_EQ(0600, modeOf(directory + "/summary.txt"));
        EXPECT_EQ(0600, modeOf(directory + "/a/b/binary.bin"));

        // A second pass: only the new artifact, and the writer's text again without the header.
        builder.addArtifact("second.txt", std::string("second"));
        // The stream still holds the earlier text, so this turns its end into "line two!" rather
        // than starting a new entry.
        writer->stream() << "!";
        builder.store();
        EXPECT_EQ(
            header("uncaught javascript exception:", "nodejs", installer) + "line one\nline two\nline one\nline two!\n",
            readFile(directory + "/summary.txt"));
        EXPECT_EQ("second", readFile(directory + "/second.txt"));
    }

    {  // text form from the support-alert context: the agent's name, no title
        clockTime() += apr_time_from_sec(1);
        std::unique_ptr<agent::SupportAlertContext> context = agent.getSupportAlertContext();
        EXPECT_EQ(scratch_.path() + "/log/supportalerts", context->supportAlertsDirectory);
        SupportAlertBuilder builder(base, "", context->standalone, context->agentName, context->installerVersion,
                                    *context->flagRegistry, context->log, &fixedClock);
        builder.addSummaryEntry("error: x\nurl: /y");
        builder.store();
        EXPECT_EQ(header("", "NodeAgent", installer) + "error: x\nurl: /y\n",
                  readFile(base + "/20180924162844_" + PID + "/summary.txt"));
    }
}

TEST_F(ArtifactDirBuilderTest, withoutWritersTheSummaryIsEmptyAndNoPassRunsAfterTheThousandAndFirst) {
    ArtifactDirBuilder bare(scratch_.path(), "title:", "nodejs", "1.2.3", flags_, &log_, &fixedClock);
    // Even the title given here is not written: without a summary writer or entry the file is
    // created with nothing in it, header included.
    bare.store();
    EXPECT_EQ("", readFile(bare.getDirectoryPath() + "/summary.txt"));

    clockTime() += apr_time_from_sec(1);
    ArtifactDirBuilder builder(scratch_.path(), "", "nodejs", "1.2.3", flags_, &log_, &fixedClock);
    builder.addSummaryEntry("x");
    // Of the 1005 calls 1001 write. A pass adds x and a newline, 2 bytes, so 2002 bytes follow the
    // header, which is written once; a limit of 1000 would give 2000.
    for (int pass = 0; pass < 1005; ++pass) builder.store();
    const std::string summary = readFile(builder.getDirectoryPath() + "/summary.txt");
    EXPECT_EQ(header("", "nodejs", "1.2.3"), summary.substr(0, header("", "nodejs", "1.2.3").size()));
    EXPECT_EQ(std::string(2 * 1001, 'x').size(), summary.size() - header("", "nodejs", "1.2.3").size());

    // Once the directory is gone, later passes write nothing.
    ASSERT_EQ(0, testsupport::runShell("rm -rf '" + builder.getDirectoryPath() + "'").exitCode);
    clockTime() += apr_time_from_sec(1);
    // A fresh builder is needed, as the one above has used up its passes and would write nothing
    // for that reason alone.
    ArtifactDirBuilder removed(scratch_.path(), "", "nodejs", "1.2.3", flags_, &log_, &fixedClock);
    removed.addSummaryEntry("x");
    removed.store();
    ASSERT_EQ(0, testsupport::runShell("rm -rf '" + removed.getDirectoryPath() + "'").exitCode);
    removed.store();
    EXPECT_FALSE(supportalerttest::exists(removed.getDirectoryPath()));
}

TEST_F(ArtifactDirBuilderTest, unsafeBasesNamesAndPlantedEntriesAreRefused) {
    {  // no base directory: nothing below "/", one warning
        ArtifactDirBuilder builder("", "title:", "nodejs", "1", flags_, &log_, &fixedClock);
        builder.addSummaryEntry("x");
        builder.store();
        builder.store();
        EXPECT_FALSE(supportalerttest::exists("/20180924162843_" + PID));
        EXPECT_EQ(1u, log_.count("no directory for support alerts configured")) << log_.joined();
    }
    {  // names that leave the artifact directory
        log_.clear();
        ArtifactDirBuilder builder(scratch_.at("names"), "", "nodejs", "1", flags_, &log_, &fixedClock);
        const std::string bytes = "evil";
        // The first is absolute; the next two end one level above the artifact directory,
        // a/../../escape after going down first; the last three name no file. Six names have to
        // give six refusals.
        for (const char* name : {"/tmp/absolute", "../escape", "a/../../escape", "..", "", "./"}) {
            builder.addArtifact(name, bytes);
        }
        builder.store();
        EXPECT_EQ(6u, log_.count("refusing support alert artifact")) << log_.joined();
        EXPECT_FALSE(supportalerttest::exists(scratch_.at("names/escape")));
        EXPECT_FALSE(supportalerttest::exists(scratch_.at("escape")));
        EXPECT_TRUE(supportalerttest::exists(builder.getDirectoryPath() + "/summary.txt"));
    }
    {  // a link planted in place of the artifact directory is not followed
        log_.clear();
        clockTime() += apr_time_from_sec(1);
        ArtifactDirBuilder builder(scratch_.at("planted"), "", "nodejs", "1", flags_, &log_, &fixedClock);
        scratch_.makeDirectory("target", 0700);
        scratch_.makeDirectory("planted", 0700);
        // The link leads to a directory made by this process with mode 0700, so owner and mode
        // behind it give no cause for the refusal; the link itself has to.
        ASSERT_EQ(0, symlink(scratch_.at("target").c_str(), builder.getDirectoryPath().c_str()));
        builder.addSummaryEntry("x");
        builder.addArtifact("file.txt", std::string("x"));
        builder.store();
        EXPECT_EQ(2u, log_.count("unable to create directory '" + builder.getDirectoryPath() + "', reason: "))
            << log_.joined();
        // -A lists names that start with a dot too, so empty output means nothing was created
        // behind the link.
        EXPECT_EQ("", testsupport::runShell("ls -A '" + scratch_.at("target") + "'").output);
    }
    {  // a link planted in place of an artifact file is not followed
        log_.clear();
        clockTime() += apr_time_from_sec(1);
        ArtifactDirBuilder builder(scratch_.at("links"), "", "nodejs", "1", flags_, &log_, &fixedClock);
        scratch_.write("victim.txt", "keep");
        scratch_.makeDirectory("links", 0700);
        // The directory itself is a real one with mode 0700, so the pass gets as far as opening
        // file.txt and meets the link there.
        ASSERT_EQ(0, mkdir(builder.getDirectoryPath().c_str(), 0700));
        ASSERT_EQ(0, symlink(scratch_.at("victim.txt").c_str(), (builder.getDirectoryPath() + "/file.txt").c_str()));
        builder.addArtifact("file.txt", std::string("overwritten"));
        builder.store();
        EXPECT_EQ("keep", readFile(scratch_.at("victim.txt")));
        EXPECT_TRUE(log_.contains("unable to open support alert artifact")) << log_.joined();
    }
    // Giving a directory to another user takes root, so the block is skipped for others.
    if (geteuid() == 0) {  // an existing directory of another user is not used
        log_.clear();
        clockTime() += apr_time_from_sec(1);
        ArtifactDirBuilder builder(scratch_.at("foreign"), "", "nodejs", "1", flags_, &log_, &fixedClock);
        scratch_.makeDirectory("foreign", 0755);
        ASSERT_EQ(0, mkdir(builder.getDirectoryPath().c_str(), 0777));
        ASSERT_EQ(0, chown(builder.getDirectoryPath().c_str(), 65534, 65534));
        builder.addSummaryEntry("x");
        builder.store();
        EXPECT_FALSE(supportalerttest::exists(builder.getDirectoryPath() + "/summary.txt"));
        EXPECT_TRUE(log_.contains("unable to create directory '" + builder.getDirectoryPath())) << log_.joined();
    }
}

TEST_F(ArtifactDirBuilderTest, overlappingBuildersRestoreTheEarlierSignalActionInEitherOrder) {
    struct sigaction earlier {};
    // A handler of its own differs from SIG_DFL and SIG_IGN, so its return can be told apart from
    // a mere reset.
    earlier.sa_handler = [](int) {};
    sigemptyset(&earlier.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(0, sigaction(SIGXFSZ, &earlier, &saved));
    auto current = [] {
        struct sigaction now {};
        sigaction(SIGXFSZ, nullptr, &now);
        return now.sa_handler;
    };
    // If a builder simply put back what it had found, then in the first order the handler would
    // return while second still lives, and second would leave SIG_IGN behind at the end. The
    // earlier action therefore has to come back when the last builder goes, whichever that is.
    for (bool firstGoesFirst : {true, false}) {
        auto first = std::make_unique<ArtifactDirBuilder>(scratch_.path(), "", "n", "1", flags_, nullptr);
        EXPECT_EQ(SIG_IGN, current());
        auto second = std::make_unique<ArtifactDirBuilder>(scratch_.path(), "", "n", "1", flags_, nullptr);
        if (firstGoesFirst) {
            first.reset();
        } else {
            second.reset();
        }
        EXPECT_EQ(SIG_IGN, current()) << firstGoesFirst;
        // One of the two is empty by now, and reset on an empty pointer does nothing, so both
        // orders can end the same way.
        first.reset();
        second.reset();
        EXPECT_EQ(earlier.sa_handler, current()) << firstGoesFirst;
    }
    // The signal action belongs to the process, so the one found at the start is put back for the
    // tests that follow.
    sigaction(SIGXFSZ, &saved, nullptr);
}

// By default SIGXFSZ ends a process that writes past its file size limit; when it is ignored, the
// write fails with an error instead. The limit holds for a whole process, hence the child. Its
// exit code and the word alive show that it lived on, and the two message parts show that the
// failure was logged.
TEST_F(ArtifactDirBuilderTest, aWritePastTheFileSizeLimitFailsAndTheChildLives) {
    const testsupport::ChildResult result =
        testsupport::runChild({testsupport::helperPath("ArtifactFileSizeLimitHelper"), scratch_.path()}, {"TZ=UTC0"});
    EXPECT_EQ(0, result.exitCode) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("alive")) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("unable to write support alert artifact")) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("size 4096")) << result.output;
}

}  // namespace
