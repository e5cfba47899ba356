/*
 * Checks the support alert request produced for a crash on two levels. The first two tests build
 * requests straight on a MessageAllocator, pack them and read the bytes back through the protobuf
 * library, watching that the allocator's used bytes return to zero. The fixture tests run an agent
 * against a test server and let CrashReportBuilder.store() do the work, then compare what the
 * server recorded, or what the log and disk hold, with expectations. They depend on order: the
 * agent's flags and the report directory's contents must be in place before store() runs.
 */
#include <gtest/gtest.h>

#include <google/protobuf/util/json_util.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SupportAlertTestSupport.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/PeriodicMessageCenter.h"
#include "agent/supportalert/CrashReportBuilder.h"
#include "agent/supportalert/SupportAlertRequest.h"
#include "protocols/messages/support.pb.h"
#include "testserver/TestServer.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/ServerRecords.h"
#include "util/AgentLog.h"
#include "util/AgentVersion.h"

namespace {

using agent::communication::DispatchableUniqueMessage;
using agent::communication::MessageAllocator;
using agent::supportalert::CrashReportBuilder;
using agent::supportalert::SupportAlertRequestValues;
using protocols::messages::support::SupportAlertRequest;
using supportalerttest::StandaloneAgent;

// Names under which the agent's flag registry is asked for the two switches. makeAgent() turns the
// first on for every fixture agent; the budget is changed only by the cases that need another
// value.
constexpr const char* MESSAGE_FLAG = "debugCrashReportBuilderEnableSupportAlertMessageNative";
constexpr const char* BUDGET_FLAG = "debugCrashReportBuilderSupportAlertMessageMaxPropertiesSizeNative";
constexpr std::int32_t DEFAULT_BUDGET = 2097152;

// The official library's reading of a request we built.
SupportAlertRequest decode(const DispatchableUniqueMessage& message) {
    // The buffer must have its full packed size before pack() writes into it. A parse failure is
    // recorded without stopping the test, so the caller may then get a partly filled request.
    std::string bytes(message.getPackedSize(), '\0');
    message.pack(reinterpret_cast<std::uint8_t*>(&bytes[0]));
    SupportAlertRequest request;
    EXPECT_TRUE(request.ParseFromString(bytes));
    return request;
}

// The description holds 11 bytes, "desc", a NUL and "hidden", and must arrive as "desc", while the
// 6-byte property value must keep its NUL and the bytes after it.
TEST(SupportAlertRequestTest, aNulCutsAStringArgumentNeverAPropertyValue) {
    MessageAllocator allocator(1 << 20);
    SupportAlertRequestValues values;
    values.alertType = 1;
    values.entityType = 1;
    values.timestampMillis = 1537806523000;
    // The explicit length is needed because building from the literal alone would already stop at
    // the NUL.
    values.description = std::string("desc\0hidden", 11);
    values.processId = 4711;
    values.osiId = 42;
    values.hostName = "host";
    values.artifacts.push_back({"/reports/x", 123, true});
    values.properties.push_back({"key", std::string("va\0lue", 6)});
    {
        // The message lives in an inner scope so that it is destroyed before the used bytes are
        // compared with zero.
        DispatchableUniqueMessage message = agent::supportalert::createSupportAlertRequest(allocator, values);
        const SupportAlertRequest request = decode(message);
        EXPECT_EQ(protocols::dispatching::SUPPORT_ALERT, request.contenttype());
        EXPECT_EQ(protocols::messages::support::CRASH, request.alerttype());
        EXPECT_EQ(protocols::messages::support::SPECIAL_AGENT, request.entitytype());
        EXPECT_EQ(1537806523000u, request.timestamp());
        EXPECT_EQ("desc", request.description().value());
        EXPECT_EQ(1209, request.description().ccsid());
        // The problem code was never set in values, yet the field must be present with an empty
        // text.
        EXPECT_TRUE(request.has_problemcode());
        EXPECT_EQ("", request.problemcode().value());
        EXPECT_EQ(4711u, request.pid());
        EXPECT_EQ(42u, request.osiid());
        ASSERT_EQ(1, request.artifacts_size());
        EXPECT_EQ("/reports/x", request.artifacts(0).name().value());
        EXPECT_EQ(123u, request.artifacts(0).size());
        EXPECT_TRUE(request.artifacts(0).sensitive());
        ASSERT_EQ(1, request.properties_size());
        EXPECT_EQ(std::string("va\0lue", 6), request.properties(0).value().value());
    }
    EXPECT_EQ(0u, allocator.getUsedBytes());
}

TEST(SupportAlertRequestTest, eightThreadsGetDistinctAlertIds) {
    MessageAllocator allocator(64 << 20);
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 300;
    // Sized before any thread starts, so each thread appends only to its own inner vector and no
    // lock is needed.
    std::vector<std::vector<std::int64_t>> ids(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&allocator, &ids, t] {
            SupportAlertRequestValues values;
            values.description = "crash";
            for (int i = 0; i < PER_THREAD; ++i) {
                DispatchableUniqueMessage message = agent::supportalert::createSupportAlertRequest(allocator, values);
                ids[t].push_back(decode(message).alertid());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<std::int64_t> distinct;
    for (const auto& list : ids) {
        // is_sorted accepts equal neighbours, so this proves order only; duplicates, within a
        // thread or across threads, show up as a set smaller than 8 * 300 = 2400.
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        distinct.insert(list.begin(), list.end());
    }
    EXPECT_EQ(static_cast<std::size_t>(THREADS * PER_THREAD), distinct.size());
    EXPECT_EQ(0u, allocator.getUsedBytes());
}

class CrashReportMessageTest : public ::testing::Test {
protected:
    CrashReportMessageTest() : zone_("UTC0"), storage_("kestrova-crash-message") {}

    // Returns an agent that is configured but not yet initialized; the caller runs initialize().
    // Storage and the message flag are therefore set before startup.
    std::unique_ptr<StandaloneAgent> makeAgent(const std::string& url) {
        auto agent = std::make_unique<StandaloneAgent>(url);
        agent->options["storage"] = storage_.path();
        util::AgentLog* log = agent->getLog();
        static_cast<void>(log->initFile(storage_.at("agent.log"), 1 << 20, false));
        // The file takes the finest level because logText() searches it for expected messages.
        log->setFileLevel(util::Log::LOG_FINEST);
        log->setConsoleLevel(util::Log::LOG_NONE);
        log->flushBuffered();
        agent->getFlagRegistry().getBoolFlag(MESSAGE_FLAG, false)->exchange(true);
        return agent;
    }
    std::string logText(StandaloneAgent& agent) { return testsupport::readFile(agent.getLog()->getCurrentFilePath()); }

    supportalerttest::TimeZone zone_;
    testsupport::ScratchDirectory storage_;
};

// A budget of 0 lets no file into the properties, a negative one sets no limit, and a positive one
// caps the sum of the file sizes.
struct BudgetCase {
    const char* name;
    std::int32_t budget;
};

TEST_F(CrashReportMessageTest, theReportGoesToTheServerWithTheFilesThatFitTheBudgetThenShutdown) {
    const BudgetCase cases[] = {{"budget 0", 0}, {"budget -1", -1}, {"default budget", DEFAULT_BUDGET}};
    // The cases share one storage directory, so each gets its own clock second: 16:28:00, 16:28:01
    // and 16:28:02.
    int second = 0;
    for (const BudgetCase& c : cases) {
        SCOPED_TRACE(c.name);
        testserver::TestServer server;
        server.start();
        auto agent = makeAgent(server.url());
        ASSERT_TRUE(agent->initialize());
        // The default case leaves the flag alone, so it also checks the limit the builder uses by
        // itself.
        if (c.budget != DEFAULT_BUDGET)
            agent->getFlagRegistry().getIntFlag(BUDGET_FLAG, DEFAULT_BUDGET)->exchange(c.budget);
        supportalerttest::clockTime() = supportalerttest::localTime(2018, 9, 24, 16, 28, second++);
        CrashReportBuilder builder("", "boom", "at x", *agent, 2, agent->getLog(), &supportalerttest::fixedClock);
        const std::string directory = builder.getDirectoryPath();
        // The directory is created ahead of store() so that the files below are already there when
        // the report is put together.
        ASSERT_EQ(0, testsupport::runShell("mkdir -p -m 0700 '" + directory + "'").exitCode);
        // The sizes are 1572864, 1048576 and 102400 bytes. The first two together make 2621440 and
        // exceed the default budget of 2097152, while either of them still leaves room for the
        // third.
        for (const auto& file : {std::make_pair("large.bin", 3 << 19), std::make_pair("medium.bin", 1 << 20),
                                 std::make_pair("small.bin", 100 << 10)}) {
            std::string bytes(static_cast<std::size_t>(file.second), '\0');
            // The pattern repeats every 251 bytes and includes zero bytes, so a value cut at a NUL
            // would not match the file.
            for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + file.second) % 251);
            testsupport::writeFile(directory + "/" + file.first, bytes);
        }
        // Drops what the agent sent during startup, leaving the records to what follows from
        // store().
        server.clearRecords();
        builder.store();

        // What the report should carry, from the directory's own listing order.
        std::istringstream listed(testsupport::runShell("ls -U '" + directory + "'").output);
        // The listing is taken after store(), so files it wrote itself count too. It is unsorted
        // because the budget is spent in directory order, which decides which files fit.
        std::vector<std::string> expected;
        std::uint64_t total = 0;
        std::uint64_t taken = 0;
        for (std::string name; std::getline(listed, name);) {
            struct stat status {};
            ASSERT_EQ(0, stat((directory + "/" + name).c_str(), &status));
            const auto size = static_cast<std::uint64_t>(status.st_size);
            total += size;
            // A file that does not fit is skipped, but later ones are still tried. With large.bin
            // taken first, medium.bin would bring the sum to 2621440 and is left out, then
            // small.bin brings it to 1675264 and goes in. The total above counts skipped files as
            // well.
            if (c.budget == 0 || (c.budget > 0 && taken + size > static_cast<std::uint64_t>(c.budget))) continue;
            expected.push_back(directory + "/" + name);
            taken += size;
        }

        const std::vector<std::string> records = server.records();
        // records.size() stands for "not found"; the loop keeps the first index of each type.
        std::size_t alert = records.size();
        std::size_t shutdown = records.size();
        for (std::size_t i = 0; i < records.size(); ++i) {
            const std::string type = testsupport::field(records[i], "contentType");
            if (type == "SUPPORT_ALERT" && alert == records.size()) alert = i;
            if (type == "SHUTDOWN" && shutdown == records.size()) shutdown = i;
        }
        ASSERT_LT(alert, records.size());
        EXPECT_LT(alert, shutdown);
        // The comparison before this one also passes when no shutdown was recorded, so this one
        // rules that out. The agent's own shutdown() is called only later, so the record seen here
        // stems from store().
        EXPECT_LT(shutdown, records.size());
        SupportAlertRequest request;
        ASSERT_TRUE(google::protobuf::util::JsonStringToMessage(testsupport::content(records[alert]), &request).ok());
        EXPECT_EQ(protocols::messages::support::CRASH, request.alerttype());
        EXPECT_EQ(protocols::messages::support::SPECIAL_AGENT, request.entitytype());
        EXPECT_EQ("Special Agent Crash, host name: " + agent->getHostName(), request.description().value());
        EXPECT_EQ(static_cast<std::uint64_t>(getpid()), request.pid());
        EXPECT_EQ(agent->getOsiId(), request.osiid());
        EXPECT_EQ(util::version::getFullVersion(), request.version().value());
        // The only artifact is the directory itself, sized as the sum of all its files whatever
        // the budget let through.
        ASSERT_EQ(1, request.artifacts_size());
        EXPECT_EQ(directory, request.artifacts(0).name().value());
        EXPECT_EQ(total, request.artifacts(0).size());
        EXPECT_TRUE(request.artifacts(0).sensitive());
        std::vector<std::string> keys;
        for (const auto& property : request.properties()) {
            keys.push_back(property.key().value());
            EXPECT_EQ(1209, property.key().ccsid());
            EXPECT_EQ(65535, property.value().ccsid());
            // Compared inside EXPECT_TRUE so that a mismatch prints the file's path instead of up
            // to megabytes of binary data.
            EXPECT_TRUE(testsupport::readFile(property.key().value()) == property.value().value())
                << property.key().value();
        }
        // Compares order as well as content; with budget 0 both lists must be empty.
        EXPECT_EQ(expected, keys);
        if (c.budget == DEFAULT_BUDGET) {  // one of the large files is skipped, the small one still fits
            EXPECT_EQ(1, std::count(keys.begin(), keys.end(), directory + "/large.bin") +
                             std::count(keys.begin(), keys.end(), directory + "/medium.bin"));
            EXPECT_EQ(1, std::count(keys.begin(), keys.end(), directory + "/small.bin"));
        }
        agent->shutdown(false);
        server.stop();
    }
}

// With no memory left for the message, store() must still write the report directory, put the
// exception's texts into the log and hold on to none of the allocator's budget.
TEST_F(CrashReportMessageTest, anExhaustedAllocatorLeavesTheDirectoryLogsTheTextsAndFreesEverything) {
    testserver::TestServer server;
    server.start();
    auto agent = makeAgent(server.url());
    ASSERT_TRUE(agent->initialize());
    // Heartbeats and periodic messages would take and give back budget while the test counts it.
    agent->getPeriodicMessageCenter().stop();
    MessageAllocator& allocator = agent->getDispatcher()->getMessageAllocator();
    // Messages still queued would be released later and shift the baseline, so they are sent
    // first.
    agent->getDispatcher()->flush();
    const std::uint64_t baseline = allocator.getUsedBytes();
    std::vector<void*> eaten;
    // Takes blocks of 1 MiB until refused, then halves the size down to 16 bytes, so that even
    // small gaps are filled.
    for (std::size_t size = 1 << 20; size >= 16; size /= 2) {
        while (void* block = allocator.alloc(size)) eaten.push_back(block);
    }
    {
        CrashReportBuilder builder("TypeError", "no room", "at y", *agent, 2, agent->getLog());
        builder.store();
        EXPECT_TRUE(supportalerttest::isDirectory(builder.getDirectoryPath()));
        EXPECT_TRUE(supportalerttest::exists(builder.getDirectoryPath() + "/exception.txt"));
    }
    // Once the test's own blocks are returned, any difference from the baseline is memory kept by
    // the failed attempt.
    for (void* block : eaten) allocator.free(block);
    EXPECT_EQ(baseline, allocator.getUsedBytes());
    const std::string log = logText(*agent);
    // The assembly name is empty because the builder was given none; the other texts are its
    // constructor arguments.
    EXPECT_NE(std::string::npos, log.find("support alert for unhandled managed exception failed:\n Assembly Name: \n"
                                          " Exception Class: TypeError\n Exception: no room\n Stack Trace:\n at y"))
        << log;
    agent->shutdown(false);
    server.stop();
}

}  // namespace
