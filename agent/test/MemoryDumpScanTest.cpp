// Reading the memory-dump directory: the summary's rules, and a scan over a
// directory holding a good dump, known, unready and hostile entries.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "SupportAlertTestSupport.h"
#include "agent/filesystem/AprFilesystem.h"
#include "agent/supportalert/MemDumpSummaryParser.h"
#include "agent/supportalert/MemoryDumpScan.h"
#include "agent/supportalert/ParseDirectoryName.h"
#include "agent/supportalert/SupportAlertSetInterface.h"
#include "testsupport/ScratchDirectory.h"

namespace {

using agent::supportalert::DirInfo;
using agent::supportalert::MemDumpSummary;
using agent::supportalert::MemDumpSummaryParser;

// Checks how a dump's summary is parsed and how a directory of dumps is turned into DirInfo
// records. The parser tests feed JSON text through a string stream. The scan test builds a
// directory with one good dump among entries that must be passed over, then scans it with a
// history of known names. That history is shared state: a scan skips the names in it and adds
// those it accepts, so a second scan with the same history returns only what is new.
MemDumpSummary parseSummary(const std::string& text) {
    std::istringstream input(text);
    return MemDumpSummaryParser().parse(input);
}

// An agent type is matched exactly, so "NodeJS" is invalid although "nodejs" is valid. The version
// is read separately from that decision: the "NodeJS" row still yields "1.2". An agentVersion that
// is not a string, such as 7, counts as absent and the installerVersion "9.9" is taken instead.
TEST(MemDumpSummaryParserTest, theAgentTypeDecidesAndTheVersionFallsBack) {
    struct Case {
        const char* text;
        bool valid;
        const char* version;
    };
    const Case cases[] = {
        {R"({"agentType":"nodejs","agentVersion":"1.2","installerVersion":"9.9"})", true, "1.2"},
        {R"({"agentType":"nodejs","installerVersion":"9.9"})", true, "9.9"},
        {R"({"agentType":"nodejs","agentVersion":7,"installerVersion":"9.9"})", true, "9.9"},
        {R"({"agentType":"nodejs"})", true, ""},
        {R"({"agentType":"java"})", true, ""},
        {R"({"agentType":"NodeJS","agentVersion":"1.2"})", false, "1.2"},
        {R"({"agentType":"php"})", false, ""},
        {R"({"agentType":11})", false, ""},
        {R"({"agentversion":"1.2"})", false, ""},
        {R"(["nodejs"])", false, ""},
        {"", false, ""},
        {R"({"agentType":"nodejs"} trailing)", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const MemDumpSummary summary = parseSummary(c.text);
        EXPECT_EQ(c.valid, summary.valid);
        EXPECT_EQ(c.version, summary.version);
        // The types and the description are promised only for a valid summary. The description is
        // the whole input text, not a field of it.
        if (c.valid) {
            EXPECT_EQ(22, summary.alertType);
            EXPECT_EQ(1, summary.entityType);
            EXPECT_EQ(c.text, summary.description);
        }
    }
    const MemDumpSummary full = parseSummary(R"({"agentType":"nodejs","commandline":"node app.js","PG name":"app"})");
    EXPECT_EQ("node app.js", full.commandLine);
    EXPECT_EQ("app", full.processName);
}

// A history of names, as the scan sees it.
class NameSet : public agent::supportalert::SupportAlertSetInterface {
public:
    // A set keeps a name once however often it is added, so the sizes checked below count distinct
    // dumps.
    void add(const std::string& name) override { names.insert(name); }
    bool contains(const std::string& name) const override { return names.count(name) > 0; }
    std::set<std::string> names;
};

const char* const SUMMARY =
    R"({"agentType":"nodejs","agentVersion":"1.300.0","PG name":"web","commandline":"node server.js","PID":4711})";

TEST(MemoryDumpScanTest, newDumpsAreReadOnceWhileKnownUnreadyAndForeignEntriesAreLeftAlone) {
    // The directory names carry a time without a zone; fixing the zone to UTC makes the expected
    // timestamp the same on any machine.
    supportalerttest::TimeZone zone("UTC0");
    testsupport::ScratchDirectory dumps("kestrova-scan");
    testsupport::ScratchDirectory elsewhere("kestrova-scan-elsewhere");
    // These 100000 bytes can be reached from the dump only through links, so following one would
    // show up in the size checked below.
    elsewhere.write("big", std::string(100000, 'x'));
    elsewhere.write("20240102030409_5/summary.json", SUMMARY);

    dumps.write("20240102030405_4711/summary.json", SUMMARY);
    dumps.write("20240102030405_4711/heap/dump.heapsnapshot", std::string(1000, 'h'));
    ASSERT_EQ(0, symlink(elsewhere.path().c_str(), dumps.at("20240102030405_4711/heap/link").c_str()));
    ASSERT_EQ(0, symlink(elsewhere.at("big").c_str(), dumps.at("20240102030405_4711/big").c_str()));
    dumps.write("20240102030406_1/summary.json", SUMMARY);  // known already
    dumps.makeDirectory("20240102030407_2", 0700);
    // Opening a FIFO for reading normally blocks until a writer comes, so a scan that opened this
    // like a plain file would hang the test.
    ASSERT_EQ(0, mkfifo(dumps.at("20240102030407_2/summary.json").c_str(), 0600));  // nobody writes it
    dumps.makeDirectory("20240102030408_3", 0700);                                  // summary not written yet
    // The name and the summary behind this link are both good, which leaves the link itself as the
    // reason to pass it over.
    ASSERT_EQ(0, symlink(elsewhere.at("20240102030409_5").c_str(), dumps.at("20240102030409_5").c_str()));
    // Here the summary is good and only the directory's name is wrong; the next entry is the
    // reverse case.
    dumps.write("notadump_1/summary.json", SUMMARY);
    dumps.write("20240102030410_6/summary.json", R"({"agentType":"php"})");
    dumps.write("supportalertstore", "");

    NameSet history;
    history.names.insert("20240102030406_1");
    std::vector<std::string> read;
    // Notes each name before handing over to the real readDirInfo, so the test can tell an entry
    // that was never read from one that was read and rejected.
    const agent::supportalert::DirInfoReader reader = [&read](const agent::filesystem::path_type& path,
                                                              const std::string& name,
                                                              agent::supportalert::SummaryParserInterface& summaries,
                                                              agent::supportalert::ParseDirectoryNameInterface& names,
                                                              agent::filesystem::FilesystemInterface& files) {
        read.push_back(name);
        return agent::supportalert::readDirInfo(path, name, summaries, names, files);
    };
    agent::filesystem::AprFilesystem files;
    MemDumpSummaryParser summaryParser;
    agent::supportalert::ParseDirectoryName nameParser;
    const std::vector<DirInfo> found =
        agent::supportalert::collectDirInfos(dumps.path(), summaryParser, nameParser, files, history, reader);

    ASSERT_EQ(1u, found.size());
    const DirInfo& info = found[0];
    EXPECT_EQ("20240102030405_4711", info.name);
    EXPECT_EQ(4711u, info.pid);
    EXPECT_EQ(1704164645000000LL, info.timestampMicros);  // 2024-01-02 03:04:05 UTC
    // The size covers files in subfolders too: the summary's own bytes plus the 1000 of the heap
    // file, and nothing for the two links.
    EXPECT_EQ(std::string(SUMMARY).size() + 1000, info.size);
    EXPECT_EQ("1.300.0", info.version);
    EXPECT_EQ("web", info.processName);
    EXPECT_EQ("node server.js", info.commandLine);
    EXPECT_EQ(SUMMARY, info.description);
    // The scan itself added the accepted dump to the history. Unready and rejected entries are not
    // added, which is what lets a later scan try them again.
    EXPECT_EQ((std::set<std::string>{"20240102030405_4711", "20240102030406_1"}), history.names);
    // A known name, a linked directory and the store file are sorted out before the reader is
    // called.
    EXPECT_EQ(0, std::count(read.begin(), read.end(), "20240102030406_1"));
    EXPECT_EQ(0, std::count(read.begin(), read.end(), "20240102030409_5"));
    EXPECT_EQ(0, std::count(read.begin(), read.end(), "supportalertstore"));

    // The next scan reads only what is still unknown; a summary written meanwhile counts.
    dumps.write("20240102030408_3/summary.json", SUMMARY);
    const std::vector<DirInfo> again = agent::supportalert::findMemoryDumpDirectories(dumps.path(), history);
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ("20240102030408_3", again[0].name);
    // The two names from the first scan and the one just found; the entries that are still unready
    // or invalid have not been added.
    EXPECT_EQ(3u, history.names.size());
}

}  // namespace
