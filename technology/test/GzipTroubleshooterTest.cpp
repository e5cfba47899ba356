// The gzip troubleshooter over a day-by-day story of one path, with its own
// clock: the first problem only records the path, a later response keeps a
// gzip log whose failure files one support alert (read back from disk), and
// the path is then left alone for 48 hours and forgotten after quiet days.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdarg>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "GzipTestSupport.h"
#include "RecordingConditionalLog.h"
#include "StringFragment.h"
#include "technology/ws/ConditionalLog.h"
#include "technology/ws/filter/GzipInputStream.h"
#include "technology/ws/filter/GzipTroubleshooter.h"
#include "testsupport/ScratchDirectory.h"
#include "util/FlagRegistry.h"
#include "util/FormatString.h"
#include "util/Url.h"

namespace {

using namespace technology::ws;
using namespace technology::ws::filter;

apr_time_t fakeNow = 0;
apr_time_t fakeClock() { return fakeNow; }

std::vector<std::string> listDirectory(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(GzipTroubleshooterTest, AProblemPathIsCapturedOnceThenLeftAloneAndForgotten) {
    testsupport::ScratchDirectory alerts("kestrova-gzipalerts");
    util::FlagRegistry flags;
    agent::SupportAlertContext context;
    context.supportAlertsDirectory = alerts.path();
    context.agentName = "nodejs";
    context.installerVersion = "1.2.3";
    context.flagRegistry = &flags;
    technologytest::SplitConditionalLog log;
    fakeNow = 1700000000LL * 1000000;
    GzipTroubleshooter troubleshooter(&log, context, &fakeClock);
    EXPECT_EQ("GzipTroubleshooter[]", troubleshooter.toString());

    util::Url url;
    ASSERT_TRUE(url.parse("http://user:secret@shop.example/cart?item=1"));
    util::Url other;
    ASSERT_TRUE(other.parse("http://shop.example/other"));
    std::string corrupt = technologytest::deflateText("<html><head></head><body>page</body></html>", 31);
    corrupt[10] = 0x07;

    // One response: whether it kept a gzip log, and its failure.
    auto respond = [&](const util::Url& target) {
        GzipInputStream stream(&log, target, &troubleshooter, true, true, true);
        stream.refill(true);
        technologytest::StringFragment piece(corrupt, true);
        char buffer[256];
        int64_t length = sizeof(buffer);
        bool endOfStream = false;
        EXPECT_THROW(static_cast<void>(stream.read(piece, buffer, length, endOfStream)),
                     GzipInputStream::MalformedDataException);
    };
    struct Step {
        const char* name;
        int64_t advanceSeconds;
        const util::Url* target;
        bool troubleshoots;
        size_t warnings;
        const char* debugLine;
        size_t alerts;
        const char* state;
    };
    const Step steps[] = {
        {"first error", 0, &url, false, 1, "missed an opportunity to capture gzip data, perhaps next time", 0,
         "GzipTroubleshooter[/cart => seenUs:0/reportedUs:-1700000000000000,]"},
        {"an hour later the response keeps a gzip log and files an alert", 3601, &url, true, 1,
         "creating a support alert out of captured data", 1, "GzipTroubleshooter[/cart => seenUs:0/reportedUs:0,]"},
        {"another path within the hour: no warning", 0, &other, false, 0, "missed an opportunity", 1,
         "GzipTroubleshooter[/cart => seenUs:0/reportedUs:0,/other => seenUs:0/reportedUs:-1700003601000000,]"},
        {"47 hours after the alert", 47 * 3600, &url, false, 1,
         "support alert recently issued, no need for another one", 1, nullptr},
    };
    size_t step = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        log.clear();
        fakeNow += s.advanceSeconds * 1000000;
        EXPECT_EQ(s.troubleshoots, troubleshooter.shouldTroubleshoot(*s.target));
        respond(*s.target);
        EXPECT_EQ(s.warnings, log.warnings.size());
        EXPECT_TRUE(log.debugContains(s.debugLine));
        EXPECT_EQ(s.alerts, listDirectory(alerts.path()).size());
        if (s.state != nullptr) {
            EXPECT_EQ(s.state, troubleshooter.toString());
        }
        if (step++ == 0) {
            ASSERT_EQ(1u, log.warnings.size());
            EXPECT_EQ(0u,
                      log.warnings[0].find("[http://***@shop.example/cart?item=1] inflate returns error: error code: "
                                           "-3, message: invalid block type (suppressing"))
                << log.warnings[0];
        }
    }

    // The alert: the summary and the gzip log of everything read.
    const std::vector<std::string> directories = listDirectory(alerts.path());
    ASSERT_EQ(1u, directories.size());
    const std::string directory = alerts.path() + "/" + directories[0];
    const std::string summary = readFile(directory + "/summary.txt");
    EXPECT_NE(std::string::npos,
              summary.find("error: inflate returns error: error code: -3, message: invalid block type\n"
                           "url: http://***@shop.example/cart?item=1\n"))
        << summary;
    EXPECT_EQ(std::string::npos, summary.find("secret"));
    const std::string gzipLog = readFile(directory + "/gzip.log");
    EXPECT_EQ(0u, gzipLog.find("setSettings(useGzip:1, compressedInput: 1, compressedOutput:1)\n"
                               "refill(endOfStream:1)\nread(1024)==" +
                               std::to_string(corrupt.size()) + " 1f8b08"))
        << gzipLog;
    EXPECT_NE(std::string::npos,
              gzipLog.find("error(inflate returns error: error code: -3, message: invalid block type)\n"));

    // 25 quiet hours after the last problem and more than 48 hours after the
    // alert: the path is forgotten.
    log.clear();
    fakeNow += 25LL * 3600 * 1000000;
    EXPECT_FALSE(troubleshooter.shouldTroubleshoot(url));
    EXPECT_EQ("GzipTroubleshooter[]", troubleshooter.toString());
}

}  // namespace
