// The support archive: the time window of a request and its widening by the
// host's clock difference, the name filters, the artifact directories chosen
// by name or time, a whole SUPPORTARCHIVE request from the server checked
// with unzip and md5sum, and the module's shutdown with running uploads.
#include <gtest/gtest.h>

#include <apr_time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "AgentTestSupport.h"
#include "FileTransferTestSupport.h"
#include "agent/communication/FileUploadJob.h"
#include "agent/module/SupportArchiveUpload.h"
#include "agent/module/detail/SupportArchiveFilters.h"
#include "agent/module/detail/Upload.h"
#include "agent/supportalert/ArtifactDirectoryName.h"
#include "protocols/messages/filetransfer.pb-c.h"
#include "protocols/messages/filetransfer.pb.h"
#include "testsupport/HostAgentPeer.h"
#include "testsupport/TestPlaces.h"
#include "util/AprPool.h"
#include "util/ConfigDirectory.h"
#include "util/Environment.h"
#include "util/SecretValues.h"

namespace {

namespace ac = agent::communication;
namespace pm = protocols::messages;
namespace detail = agent::module::detail;
using agenttest::ReceivedMessage;

// The ends of the signed range, where the window arithmetic has to stop instead of wrapping
// around.
constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
// A day in microseconds, the unit of the window: 86400 * 1000000.
constexpr std::int64_t ONE_DAY = 86400000000LL;

// A request gives its times in milliseconds and the window is kept in microseconds, widened by
// 1000 at each end. So 1000 to 2000 becomes 1000000 - 1000 = 999000 to 2000000 + 1000 = 2001000. A
// missing end takes the current time as it is, without the margin. Huge inputs are first capped at
// MAX, which is why the last row starts at MAX - 1000 and ends at MAX.
TEST(SupportArchiveWindowTest, theWindowHasAMillisecondOfMarginAndSaturates) {
    const struct {
        std::uint64_t from;
        bool hasTo;
        std::uint64_t to;
        std::int64_t now;
        std::int64_t expectedFrom;
        std::int64_t expectedTo;
    } cases[] = {
        {1000, true, 2000, 0, 999000, 2001000},
        {1000, false, 0, 5000000, 999000, 5000000},  // up to now
        {1000, false, 0, -1, 999000, MAX},           // a clock before the epoch: open end
        {0, true, 0, 0, -1000, 1000},
        {std::numeric_limits<std::uint64_t>::max(), true, std::numeric_limits<std::uint64_t>::max(), 0, MAX - 1000,
         MAX},
    };
    for (const auto& c : cases) {
        std::int64_t from = 0;
        std::int64_t to = 0;
        detail::Upload::computeWindow(c.from, c.hasTo, c.to, c.now, from, to);
        EXPECT_EQ(from, c.expectedFrom) << c.from;
        EXPECT_EQ(to, c.expectedTo) << c.from;
    }
    std::int64_t from = 0;
    std::int64_t to = 0;
    try {
        // An end before its start is refused with an exception. FAIL is reached only when nothing
        // was thrown.
        detail::Upload::computeWindow(2000, true, 1000, 0, from, to);
        FAIL() << "no mismatch";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "SupportArchiveUpload: timestamp mismatch from=2000, has_to=1, to=1000");
    }
}

// The window moves by the full clock difference, but only on one side. A host two days ahead gets
// a later end, one two days behind gets an earlier start, and the other side stays put.
TEST(SupportArchiveWindowTest, aHostClockMoreThanADayOffWidensOneSide) {
    const std::int64_t server = 1700000000000000LL;
    // A difference of exactly one day does not count yet. The rows with MAX and MIN would overflow
    // in plain arithmetic and must stop at the limits of the range.
    const struct {
        std::int64_t host;
        std::int64_t from;
        std::int64_t to;
        bool moved;
        std::int64_t expectedFrom;
        std::int64_t expectedTo;
    } cases[] = {
        {server + 2 * ONE_DAY, 100, 200, true, 100, 200 + 2 * ONE_DAY},
        {server - 2 * ONE_DAY, 100, 200, true, 100 - 2 * ONE_DAY, 200},
        {server + ONE_DAY, 100, 200, false, 100, 200},
        {server - ONE_DAY, 100, 200, false, 100, 200},
        {MAX, 100, MAX - 5, true, 100, MAX},
        {MIN, MIN + 5, 200, true, MIN, 200},
    };
    for (const auto& c : cases) {
        // Works on copies, since widenWindow changes both values in place and its result only says
        // whether it did.
        std::int64_t from = c.from;
        std::int64_t to = c.to;
        EXPECT_EQ(detail::Upload::widenWindow(c.host, server, from, to), c.moved) << c.host;
        EXPECT_EQ(from, c.expectedFrom) << c.host;
        EXPECT_EQ(to, c.expectedTo) << c.host;
    }
}

TEST(SupportArchiveFiltersTest, namesPassTheirFilters) {
    using Filter = bool (*)(const char*);
    const struct {
        Filter filter;
        const char* name;
        bool passes;
    } cases[] = {
        {detail::isLogFile, "vemor.log", true},
        {detail::isLogFile, "vemor.txt", false},  // needs ".log"
        {detail::isLogFile, "kestrovaagent_1.log", true},
        {detail::isLogFile, "kestrovainstaller.2024", true},  // any ending
        {detail::isLogFile, "hoststartup.log", true},
        {detail::isLogFile, "a.log", false},
        {detail::isLogFile, nullptr, false},
        {detail::isAgentTypeDirectory, "java", true},
        {detail::isAgentTypeDirectory, "installer", true},
        {detail::isAgentTypeDirectory, "javax", false},
        {detail::isConfigEntry, "temp", false},
        {detail::isConfigEntry, "temporary.conf", true},
        {detail::isConfigEntry, "eimap", false},
        {detail::isConfigEntry, "jsagent.zip", false},
        {detail::isHostConfigEntry, "vemorhost.id", true},
        {detail::isHostConfigEntry, "host.conf", true},
        {detail::isHostConfigEntry, "host.config", false},
        {detail::isDiagnosticFile, "protobufdump_1.bin", true},
        {detail::isDiagnosticFile, "diagnostics.conf", true},
        {detail::isDiagnosticFile, "other.bin", false},
        {detail::isDiagnosticDirectory, "plugin", true},
        {detail::isDiagnosticDirectory, "java", false},
        {detail::acceptAll, ".hidden", true},
        {detail::acceptAll, nullptr, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.filter(c.name), c.passes) << (c.name != nullptr ? c.name : "(null)");
    }
}

// Supplies upload requests in wire form and a check for the cancellation the agent must report to
// the server.
class SupportArchiveUploadTest : public agenttest::FileTransferTest {
protected:
    // A FILE_UPLOAD request for support data, its descriptor packed by the official library.
    // to 0: none, up to now.
    static std::string requestBytes(int fileType, std::uint64_t from, std::uint64_t to,
                                    const std::vector<std::string>& names = {}, std::int64_t handleId = 61) {
        // The descriptor is serialized by itself and travels as a byte field inside the request,
        // so the agent has two layers to unpack.
        pm::SupportArchiveDescriptor descriptor;
        descriptor.set_timestampfrom(from);
        if (to != 0) descriptor.set_timestampto(to);
        for (const std::string& name : names) {
            protocols::dispatching::String* text = descriptor.add_artifactnames();
            text->set_value(name);
            text->set_ccsid(1209);
        }
        pm::FileUploadRequest request;
        request.set_filetypeid(static_cast<pm::FILETYPEID>(fileType));
        request.set_filedescriptor(descriptor.SerializeAsString());
        request.set_handleid(handleId);
        return request.SerializeAsString();
    }
    // Whether the server got the error event CANCELED of that handle.
    bool reportedCanceled(std::int64_t handleId) {
        // The closing quote is part of the search text, so that handle 7 would not match a record
        // of handle 71.
        const std::string handle = "\"handleid\":\"" + std::to_string(handleId) + "\"";
        // An empty result from the wait means that no such record arrived.
        return !agenttest::awaitRecord(server_, [&handle](const std::string& record) {
                    return record.find(handle) != std::string::npos &&
                           record.find("\"errorCode\":\"CANCELED\"") != std::string::npos;
                }).empty();
    }
    // Wraps the bytes as an incoming message. The tests hold the returned object for as long as
    // they use its context.
    std::unique_ptr<ReceivedMessage> received(const std::string& bytes) {
        return std::make_unique<ReceivedMessage>(allocator(), &protocols__messages__file_upload_request__descriptor,
                                                 bytes, PROTOCOLS__DISPATCHING__CONTENT__TYPE__FILE_UPLOAD);
    }
};

// Without names, a directory is chosen by the time in its own name. The start is exclusive and the
// end inclusive, so the one exactly at the start stays out and the one exactly at the end is
// taken.
TEST_F(SupportArchiveUploadTest, artifactDirectoriesAreChosenByNameOrByTheTimeInTheirNames) {
    // A whole second, because the directory names carry no finer time.
    const apr_time_t base = apr_time_from_sec(1700000000);
    const std::string inside = agent::supportalert::formatDirectoryTimestamp(base + apr_time_from_sec(30)) + "_1";
    const std::string atFrom = agent::supportalert::formatDirectoryTimestamp(base) + "_2";
    const std::string atTo = agent::supportalert::formatDirectoryTimestamp(base + apr_time_from_sec(60)) + "_3";
    const std::string after = agent::supportalert::formatDirectoryTimestamp(base + apr_time_from_sec(61)) + "_4";
    // The name "notatime" carries no timestamp and therefore must not match any window.
    for (const std::string& name : {inside, atFrom, atTo, after, std::string("notatime")}) {
        files_.write("alerts/" + name + "/summary.txt", name);
    }
    // This name would lie inside the window as well, and it is left out only because it is not a
    // directory.
    files_.write("alerts/" + inside + "1", "a file, not a directory");
    // from = base exactly, to = base + 60 s exactly (the window's margins included).
    const std::uint64_t fromMillis = static_cast<std::uint64_t>(base / 1000 + 1);
    const std::uint64_t toMillis = static_cast<std::uint64_t>((base + apr_time_from_sec(60)) / 1000 - 1);
    const struct {
        std::vector<std::string> names;
        std::string expected;
    } cases[] = {
        {{}, "supportalerts/" + inside + "/summary.txt\nsupportalerts/" + atTo + "/summary.txt\n"},
        {{after}, "supportalerts/" + after + "/summary.txt\n"},  // a named one whatever its time
    };
    for (const auto& c : cases) {
        auto message = received(requestBytes(pm::SUPPORTARCHIVE_ARTIFACTS, fromMillis, toMillis, c.names));
        detail::Upload upload(*agent_, message->context());
        // Confirms that the margins cancelled out. If they had not, the names on the two
        // boundaries would no longer test the boundaries.
        ASSERT_EQ(upload.getFrom(), base);
        ASSERT_EQ(upload.getTo(), base + apr_time_from_sec(60));
        // Declared before the list, so the pool is destroyed after it.
        util::AprPool pool;
        util::zip::FileList files;
        upload.addArtifactDirectories(files_.at("alerts"), "supportalerts/", files, pool.get());
        std::vector<std::string> names;
        for (const auto& file : files) names.push_back(file->nameInZip);
        // A directory is read in no particular order, so the names are sorted before the
        // comparison.
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const std::string& name : names) joined += name + "\n";
        EXPECT_EQ(joined, c.expected);
    }
}

// Both errors come out of the constructor, so no Upload object exists afterwards that would have
// to be cancelled or cleaned up.
TEST_F(SupportArchiveUploadTest, aMalformedDescriptorOrWindowStartsNothing) {
    auto garbage = received([] {
        pm::FileUploadRequest request;
        request.set_filetypeid(pm::SUPPORTARCHIVE);
        // The request around it is well formed; only the inner descriptor cannot be parsed.
        request.set_filedescriptor("\xff\xff\xff");
        return request.SerializeAsString();
    }());
    EXPECT_THROW(detail::Upload(*agent_, garbage->context()), std::runtime_error);
    // The start of 2000 lies after the end of 1000, which computeWindow refuses.
    auto reversed = received(requestBytes(pm::SUPPORTARCHIVE, 2000, 1000));
    EXPECT_THROW(detail::Upload(*agent_, reversed->context()), std::runtime_error);
}

// Shutdown has to cancel the uploads, report each one to the server and come back only when none
// is left.
TEST_F(SupportArchiveUploadTest, shutdownCancelsRunningUploadsAndReturnsWhenTheyAreGone) {
    agent::module::SupportArchiveUpload module;
    module.initialize(*agent_);
    // The server is slow to take the answers, so both uploads still run at shutdown.
    testserver::Action slow;
    slow.delayMillis = 1500;
    // One delayed answer for each of the two uploads.
    server_.script().pushAction(slow);
    server_.script().pushAction(slow);
    auto first = received(requestBytes(pm::SUPPORTARCHIVE_ARTIFACTS, 1000, 2000, {"none"}, 71));
    auto second = received(requestBytes(pm::SUPPORTARCHIVE_ARTIFACTS, 1000, 2000, {"none"}, 72));
    module.handleUploadRequest(first->context());
    module.handleUploadRequest(second->context());
    // Checked before the shutdown, since otherwise a count of 0 afterwards would prove nothing.
    ASSERT_EQ(module.getUploadCountForTest(), 2u);
    const auto start = std::chrono::steady_clock::now();
    module.shutdown(*agent_, false);
    EXPECT_EQ(module.getUploadCountForTest(), 0u);
    // A generous upper limit: shutdown may wait for the uploads to end, but must not hang on them.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(reportedCanceled(71));
    EXPECT_TRUE(reportedCanceled(72));
}

// An event is matched by its handle alone. One for an unknown handle has no effect, and the upload
// with the right handle ends without a shutdown of the module.
TEST_F(SupportArchiveUploadTest, aCancelEventCancelsTheUploadOfItsHandleOnly) {
    agent::module::SupportArchiveUpload module;
    module.initialize(*agent_);
    testserver::Action slow;
    slow.delayMillis = 1000;
    server_.script().pushAction(slow);
    // The end of 0 leaves the field out of the descriptor, which the log then shows as "to NOW".
    auto request = received(requestBytes(pm::SUPPORTARCHIVE_ARTIFACTS, 1000, 0, {"none"}, 81));
    module.handleUploadRequest(request->context());
    EXPECT_NE(logText().find("Requested SUPPORTARCHIVE_ARTIFACTS from "), std::string::npos);
    EXPECT_NE(logText().find(" to NOW"), std::string::npos);
    // The foreign handle comes first. If it cancelled the running upload by mistake, the log would
    // show a cancellation for it.
    for (std::int64_t handleId : {99, 81}) {
        pm::FileTransferCancelEvent event;
        event.set_handleid(handleId);
        ReceivedMessage cancel(allocator(), &protocols__messages__file_transfer_cancel_event__descriptor,
                               event.SerializeAsString(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__FILE_TRANSFER_CANCEL);
        module.handleTransferCancel(cancel.context());
    }
    EXPECT_EQ(logText().find("upload canceled, HandleId: 99"), std::string::npos);
    EXPECT_NE(logText().find("SupportArchiveUpload: upload canceled, HandleId: 81"), std::string::npos);
    EXPECT_TRUE(reportedCanceled(81));
    // Cancelling only asks the upload to stop, so its removal is polled for, up to 200 * 20 ms = 4
    // s.
    for (int i = 0; i < 200 && module.getUploadCountForTest() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(module.getUploadCountForTest(), 0u);
}

// A whole request from the server, in a child process whose host agent
// configuration directory is a fixture of its own.
TEST(SupportArchiveEndToEndTest, aSupportArchiveRequestFromTheServerArrivesComplete) {
    testsupport::ChildResult child;
    // The parent process starts this same test again in a child, judges its result and returns;
    // the child carries on below. The text must match the suite and test name exactly for the
    // child to find the test.
    if (!testsupport::inHostAgentChild("SupportArchiveEndToEndTest.aSupportArchiveRequestFromTheServerArrivesComplete",
                                       child)) {
        EXPECT_EQ(0, child.exitCode) << child.output;
        // The exit code alone is not enough, because a gtest run whose filter matches nothing also
        // ends with 0.
        EXPECT_NE(std::string::npos, child.output.find("[  PASSED  ] 1 test")) << child.output;
        return;
    }
    testsupport::ScratchDirectory home("kestrova-support-home");
    testsupport::ScratchDirectory storage("kestrova-support-storage");
    testsupport::ScratchDirectory work("kestrova-support-work");
    // In the child this path belongs to the fixture, so the writes below do not touch a real host
    // configuration.
    const std::string hostConfig = util::getAgentConfigDirectory();
    ASSERT_EQ(0, testsupport::runShell("mkdir -p -m 0700 " + agenttest::shellQuote(hostConfig)).exitCode);
    // The token value must not reach the archive; the last check looks for its replacement.
    home.write("agent/conf/agent.conf", "tenant=t1\ntenantToken=s3cret-token\n");
    // This name and eimap below are turned down by the filter for configuration entries.
    home.write("agent/conf/temp", "left out");
    home.write("agent/conf/eimap/inside.txt", "left out");
    // 100 bytes more than 1 MiB, to show below that a large file is cut.
    agenttest::writeBinary(hostConfig + "/big.conf", agenttest::randomBytes(1048576 + 100, 3));
    agenttest::writeBinary(hostConfig + "/vemorhost.id", "host-id\n");
    agenttest::writeBinary(hostConfig + "/other.txt", "left out");

    testserver::TestServer server;
    server.start();
    agenttest::RecordingAgent agent(server.url());
    agent.options["storage"] = storage.path();
    agent.options["loglevel"] = "info";
    agent.options["loglevelcon"] = "none";
    agent.options["periodictaskintervalms"] = "200";
    ASSERT_TRUE(agent.initialize());

    // Logs strictly inside the window, which has one millisecond of margin on each side.
    ASSERT_EQ(0, util::environment::setenv("QV_HOME", home.path().c_str(), 1));
    const std::string logs = storage.path() + "/log";
    // An hour ago, in milliseconds. The agent's own log is being written now, so its current time
    // keeps it out of the window.
    const std::int64_t window = (static_cast<std::int64_t>(std::time(nullptr)) - 3600) * 1000;
    // The same conversion as in computeWindow: milliseconds to microseconds, and one millisecond
    // earlier. The end is one second further on plus its millisecond.
    const std::int64_t from = window * 1000 - 1000;
    const std::int64_t to = (window + 1000 + 1) * 1000;
    // Files are chosen by their modification time with both ends exclusive: one microsecond inside
    // either end is taken, exactly on an end is not. The last two rows have a good time but a log
    // name or a directory name that the filters refuse.
    const struct {
        const char* name;
        std::int64_t micros;
    } logFiles[] = {
        {"vemoragent_inside.log", from + 500000}, {"java/vemoragent_java.log", from + 600000},
        {"vemoragent_first.log", from + 1},       {"vemoragent_last.log", to - 1},
        {"vemoragent_atfrom.log", from},          {"vemoragent_atto.log", to},
        {"unrelated.log", from + 500000},         {"javax/vemoragent_javax.log", from + 500000},
    };
    for (const auto& file : logFiles) {
        storage.write(std::string("log/") + file.name, file.name);
        char stamp[64];
        // touch takes seconds since the epoch after an @ with a fraction. Six digits of
        // microseconds and three zeros make nanoseconds, so 1700000000500000 becomes
        // @1700000000.500000000.
        std::snprintf(stamp, sizeof stamp, "@%lld.%06lld000", static_cast<long long>(file.micros / 1000000),
                      static_cast<long long>(file.micros % 1000000));
        // The time is set after the file has been written, because writing would set it to now.
        ASSERT_EQ(0, testsupport::runShell("touch -d " + std::string(stamp) + " " +
                                           agenttest::shellQuote(logs + "/" + file.name))
                         .exitCode);
    }
    const std::string text =
        "timestampFrom: " + std::to_string(window) + " timestampTo: " + std::to_string(window + 1000);
    agenttest::writeBinary(work.at("descriptor.txt"), text);
    // Encoded from text by the protoc tool, so that the descriptor does not come from the
    // generated classes of this program.
    const std::string descriptor = agenttest::shellOutput(
        std::string(KESTROVA_PROTOC) + " --encode=protocols.messages.SupportArchiveDescriptor -I " +
        testsupport::sourcePath("shared/libprotostream/proto") + " protocols/messages/filetransfer.proto < " +
        work.at("descriptor.txt"));
    ASSERT_FALSE(descriptor.empty());
    pm::FileUploadRequest request;
    request.set_filetypeid(pm::SUPPORTARCHIVE);
    request.set_filedescriptor(descriptor);
    request.set_handleid(4242);
    // Random data hardly compresses, so the archive stays above 1 MiB and has to be sent in many
    // chunks of this size.
    request.set_chunksize(65536);
    server.script().addServerRequest(protocols::dispatching::FILE_UPLOAD, request.SerializeAsString());

    std::optional<testserver::FileTransfer> transfer;
    // Waits up to 600 * 50 ms = 30 s. The optional stays empty until the server knows a transfer
    // with this handle.
    for (int i = 0; i < 600; ++i) {
        transfer = server.fileTransfers().transfer(4242);
        if (transfer && transfer->complete) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // On a failure the agent's log is printed, as it is the only trace of what happened in the
    // upload.
    ASSERT_TRUE(transfer && transfer->complete) << testsupport::readFile(agent.getLog()->getCurrentFilePath());
    EXPECT_TRUE(transfer->totalDigestMatches);
    const std::string archive = work.at("archive.zip");
    agenttest::writeBinary(archive, transfer->bytes);
    EXPECT_NE(agenttest::shellOutput("unzip -t " + agenttest::shellQuote(archive)).find("No errors detected"),
              std::string::npos);
    // The md5sum output starts with 32 hexadecimal digits, followed by a dash for standard input,
    // which is cut off.
    EXPECT_EQ(agenttest::shellOutput("md5sum < " + agenttest::shellQuote(archive)).substr(0, 32), transfer->md5Total);

    // 16 hexadecimal digits and the terminating zero. Leading zeros are kept, as the directory in
    // the archive has a fixed width.
    char osiId[17];
    std::snprintf(osiId, sizeof osiId, "%016llx", static_cast<unsigned long long>(agent.getOsiId()));
    const std::string base = std::string("AGENT/") + osiId + "/";
    // The agent's own runtime configuration lies in the storage ("runtime_conf").
    const std::string listing = agenttest::shellOutput("zipinfo -1 " + agenttest::shellQuote(archive) +
                                                       " | grep -v /runtime_conf/ | LC_ALL=C sort");
    // The comparison is exact, so it also proves what is missing: the logs on the two boundaries,
    // the unrelated and javax ones, temp, eimap and other.txt.
    EXPECT_EQ(listing, base + "app_conf/big.conf\n" + base + "app_conf/vemorhost.id\n" + base + "conf/agent.conf\n" +
                           base + "logs/java/vemoragent_java.log\n" + base + "logs/vemoragent_first.log\n" + base +
                           "logs/vemoragent_inside.log\n" + base + "logs/vemoragent_last.log\n");
    // Of the 1048676 bytes written, exactly 1 MiB arrives.
    EXPECT_EQ(
        agenttest::shellOutput("unzip -p " + agenttest::shellQuote(archive) + " " + base + "app_conf/big.conf | wc -c"),
        "1048576\n");
    const std::string conf =
        agenttest::shellOutput("unzip -p " + agenttest::shellQuote(archive) + " " + base + "conf/agent.conf");
    // Only the value of the token is replaced. The key and the tenant line stay readable for
    // support.
    EXPECT_EQ(conf, "tenant=t1\ntenantToken=<hidden>\n");
    // The agent goes first, while the server can still answer its last messages.
    agent.shutdown(false);
    server.stop();
}

}  // namespace
