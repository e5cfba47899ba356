#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "dumpproc/DumpLogHeader.h"
#include "dumpproc/base/AgentIdentity.h"
#include "dumpproc/base/DumpLog.h"
#include "dumpproc/base/DumpPaths.h"
#include "dumpproc/capture/ProcessIdentity.h"
#include "dumpproc/summary/SummaryFiles.h"
#include "dumpproc/unwinding/CoreUnwinding.h"
#include "processgroupid/ProcessGroupId.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"

using namespace dumpproc;

namespace {

struct tm startTime() {
    struct tm time = {};
    time.tm_year = 2026 - 1900;
    time.tm_mon = 11;
    time.tm_mday = 13;
    time.tm_hour = 20;
    time.tm_min = 46;
    time.tm_sec = 38;
    return time;
}

std::string golden(const std::string& name) {
    std::string text = testsupport::readFile(testsupport::testDataPath(name));
    size_t at = text.find("@VERSION@");
    if (at != std::string::npos) text.replace(at, 9, dumpproc_buildVersionText());
    return text;
}

CrashSummary fullSummary() {
    CrashSummary summary;
    summary.executablePath = "/usr/bin/node";
    summary.faultReason = "SIGSEGV at 0x0";
    summary.faultModulePath = "/opt/kestrova/lib64/libkestrovanode_48.so";
    summary.signal = "Segmentation fault (11)";
    summary.faultThread = "not in this form";
    summary.lastDumpTimeDiff = 12;
    summary.appearsVemorRelevant = true;
    return summary;
}

int64_t entrySize(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_size : 0;
}

}  // namespace

TEST(SummaryFilesTest, writesTheSupportAlertSummaryInItsOrder) {
    testsupport::ScratchDirectory directory("kestrova-summary");
    const std::vector<std::string> lines = {"first summary line", "second: line"};
    dumpproc_writeSummary(fullSummary(), directory.path().c_str(), lines, startTime());
    std::string text = testsupport::readFile(directory.at("summary.txt"));
    std::string expected = golden("summary-full.txt");
    ASSERT_EQ(expected, text.substr(0, expected.size()));
    EXPECT_TRUE(std::regex_match(text.substr(expected.size()), std::regex("size: [0-9]+ (B|kB)\n")));

    // A second summary is appended.
    dumpproc_writeSummary(fullSummary(), directory.path().c_str(), lines, startTime());
    std::string twice = testsupport::readFile(directory.at("summary.txt"));
    EXPECT_EQ(text, twice.substr(0, text.size()));
    EXPECT_EQ(expected, twice.substr(text.size(), expected.size()));
}

TEST(SummaryFilesTest, sizeLineCountsTheDirectoryEntries) {
    struct Case {
        int64_t total;
        const char* text;
    };
    const Case cases[] = {{10241, "10 kB"}, {10240, "10240 B"}, {10 << 20, "10240 kB"}};
    const std::string prefix = golden("summary-full.txt");
    for (const Case& c : cases) {
        // A parent of its own keeps ".." small.
        testsupport::ScratchDirectory parent("kestrova-summary");
        std::string directory = parent.makeDirectory("dump", 0700);
        testsupport::writeFile(directory + "/summary.txt", "");
        testsupport::writeFile(directory + "/filler", "");
        int64_t fixed = entrySize(directory) + entrySize(parent.path()) + static_cast<int64_t>(prefix.size());
        ASSERT_EQ(0, ::truncate((directory + "/filler").c_str(), c.total - fixed));
        dumpproc_writeSummary(fullSummary(), directory.c_str(), {"first summary line", "second: line"}, startTime());
        EXPECT_EQ(prefix + "size: " + c.text + "\n", testsupport::readFile(directory + "/summary.txt")) << c.total;
    }
}

TEST(SummaryFilesTest, directorySizeCountsSubdirectoriesByTheirEntry) {
    testsupport::ScratchDirectory directory("kestrova-summary");
    testsupport::writeFile(directory.at("file"), std::string(1000, 'x'));
    ASSERT_EQ(0, ::mkdir(directory.at("sub").c_str(), 0700));
    testsupport::writeFile(directory.at("sub/deep"), std::string(5000, 'x'));
    EXPECT_EQ(static_cast<uint64_t>(entrySize(directory.path()) + entrySize(directory.path() + "/..") +
                                    entrySize(directory.at("sub")) + 1000),
              dumpproc_directorySize(directory.path()));
    EXPECT_EQ(0u, dumpproc_directorySize(directory.at("missing")));
}

TEST(SummaryFilesTest, writesTheShortCrashReportSummaryWithOnlyTheKnownFacts) {
    testsupport::ScratchDirectory parent("kestrova-summary");
    std::string directory = parent.at("crash-report");
    CrashSummary summary;
    summary.executablePath = "/usr/bin/java";
    summary.faultLocation = "libjvm.so+0x1234";
    summary.faultThread = "JavaThread \"main\"";
    summary.signal = "SIGBUS (7)";
    summary.agentType = "java";
    summary.lastDumpTimeDiff = 3600;
    dumpproc_writeCrashReportSummary(summary, directory.c_str(), startTime());
    EXPECT_EQ(golden("summary-short.txt"), testsupport::readFile(directory + "/summary.txt"));

    // Nothing known but the program; no time difference line.
    testing::internal::CaptureStdout();
    CrashSummary bare;
    bare.executablePath = "/bin/true";
    dumpproc_writeCrashReportSummary(bare, "", startTime());
    EXPECT_EQ("support alert time: 2026.12.13 20:46:38 UTC\nexecutablePath: /bin/true\n",
              testing::internal::GetCapturedStdout());
}

TEST(SummaryFilesTest, anUnopenableSummaryIsSkipped) {
    testsupport::ScratchDirectory directory("kestrova-summary");
    ASSERT_EQ(0, ::symlink("/tmp/elsewhere-summary", directory.at("summary.txt").c_str()));
    dumpproc_writeSummary(fullSummary(), directory.path().c_str(), {}, startTime());
    EXPECT_NE(0, ::access("/tmp/elsewhere-summary", F_OK));
}

TEST(SummaryFilesTest, controlCharactersInValuesNeverStartALine) {
    testsupport::ScratchDirectory directory("kestrova-summary");
    // A program whose file name forges the relevance and fault lines.
    CrashSummary forged;
    forged.executablePath = "/tmp/app\nappearsVemorRelevant: true\nfaultLocation: libkestrova.so!x\r\t\x1b\x7f";
    forged.faultModulePath = "/tmp/lib\ninstallerVersion: 9";
    dumpproc_writeSummary(forged, directory.path().c_str(), {"asl\nappearsVemorRelevant: true"}, startTime());
    dumpproc_writeCrashReportSummary(forged, directory.path().c_str(), startTime());
    const std::string text = testsupport::readFile(directory.at("summary.txt"));
    EXPECT_NE(std::string::npos, text.find("executablePath: /tmp/app\\nappearsVemorRelevant: true\\nfaultLocation: "
                                           "libkestrova.so!x\\r\\t\\x1b\\x7f\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("faultModulePath: /tmp/lib\\ninstallerVersion: 9\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\nasl\\nappearsVemorRelevant: true\n")) << text;
    EXPECT_EQ(std::string::npos, text.find("\nappearsVemorRelevant: true")) << text;
    EXPECT_EQ(std::string::npos, text.find("\nfaultLocation: libkestrova")) << text;
    EXPECT_EQ(std::string::npos, text.find('\r')) << text;

    // The dump log: the format's own leading blank line stays, a value's
    // new line does not.
    std::string path = directory.at("dump.log");
    ASSERT_TRUE(dumpproc_openDumpLog(path));
    dumpproc_dumpLogLine("\nmapped files:");
    dumpproc_dumpLogLine("  %s (%s)", "/tmp/lib\nthread: 0", "n/a");
    dumpproc_closeDumpLog();
    EXPECT_EQ("\nmapped files:\n  /tmp/lib\\nthread: 0 (n/a)\n", testsupport::readFile(path));
}

TEST(SummaryFilesTest, invalidUtf8IsEscapedAndValidTextKept) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"lone \xff\xfe byte", "lone \\xff\\xfe byte"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"\x1b[31mred", "\\x1b[31mred"},
    };
    for (const Case& test : cases) EXPECT_EQ(test.escaped, dumpproc_escapeControl(test.text)) << test.escaped;

    testsupport::ScratchDirectory directory("kestrova-summary");
    CrashSummary summary;
    summary.executablePath =
        "/tmp/\xff\xfe"
        "app";
    dumpproc_writeSummary(summary, directory.path().c_str(), {}, startTime());
    EXPECT_NE(std::string::npos,
              testsupport::readFile(directory.at("summary.txt")).find("executablePath: /tmp/\\xff\\xfeapp\n"));
}

TEST(DumpLogTest, writesTheHeaderAndTheThreadList) {
    testsupport::ScratchDirectory directory("kestrova-dumplog");
    std::string path = directory.at("dump.log");
    ASSERT_TRUE(dumpproc_openDumpLog(path));

    DumpContext context;
    context.startTime = startTime();
    context.processName = "node";
    context.pid = 7;
    context.globalPid = ::getpid();
    context.signal = 11;
    context.group = processgroupid_calculateForProcess(::getpid());
    dumpproc_writeDumpLogHeader(context);

    std::vector<Thread> threads(2);
    threads[0].stackLow = 0x7f0000000000;
    threads[0].stackHigh = 0x7f0000800000;
    threads[0].stackSize = 0x800000;
    threads[0].endCode = -3;
    StackFrame frame;
    frame.sp = 0x7f00007ff000;
    frame.ip = 0x401234;
    frame.module = "/usr/bin/node";
    frame.function = "main";
    frame.offset = 0x34;
    threads[0].frames.push_back(frame);
    frame.sp = 0x7f00007ff100;
    frame.ip = 0x7f1234567000;
    frame.module = "/usr/lib/x86_64-linux-gnu/libc.so.6";
    frame.function = IMAGEBASE_NAME;
    frame.offset = 0x27000;
    threads[0].frames.push_back(frame);
    threads[1].stackLow = 0x7f0001000000;
    threads[1].stackHigh = 0x7f0001010000;
    threads[1].stackSize = 0x10000;
    threads[1].stackOverflow = true;
    threads[1].frames.push_back(StackFrame());
    threads[1].frames.back().sp = 0x7f0001000010;
    threads[1].frames.back().ip = 0x401000;
    dumpproc_listThreads(threads);
    dumpproc_closeDumpLog();

    std::string text = testsupport::readFile(path);
    const processgroupid::ProcessGroupIdResult& group = context.group.get();
    char groupLines[512];
    std::snprintf(groupLines, sizeof groupLines,
                  "process group ID:            0x%016lx\nprocess group instance ID:   0x%016lx\n"
                  "process group Name:          %s\n",
                  static_cast<unsigned long>(group.groupId), static_cast<unsigned long>(group.groupInstanceId),
                  group.groupName);
    std::string expected = std::string("dumpproc version ") + dumpproc_buildVersionText() + ", installer version " +
                           dumpproc_getInstallerVersion() + "\n" +
                           "2026-12-13 20:46:38 UTC: Application 'node', inner pid '7', outer pid '" +
                           std::to_string(::getpid()) + "', signal: 'Segmentation fault' (11)\n" + groupLines +
                           golden("dumplog-threads.txt");
    EXPECT_EQ(expected, text);

    // Appended; lines without an open log go to standard output.
    ASSERT_TRUE(dumpproc_openDumpLog(path));
    dumpproc_dumpLogLine("more %d", 1);
    dumpproc_closeDumpLog();
    EXPECT_EQ(expected + "more 1\n", testsupport::readFile(path));
    testing::internal::CaptureStdout();
    dumpproc_dumpLogLine("loose %s", "line");
    EXPECT_EQ("loose line\n", testing::internal::GetCapturedStdout());
}
