/*
 * Tests the command line at two levels. The parser is called directly on lists of words, and its
 * result is copied into a value that outlives the argument array. The built program is also run as
 * a child process, where the exit status and the output show what it decides beyond parsing,
 * including the effect of its configuration file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestConfigFile.h"
#include "dumpproc/settings/CommandLine.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"

using namespace dumpproc;

namespace {

// The rest member owns copies of the words after "-a", because the pointer in the options leads
// into an array that is gone once parse returns.
struct Parsed {
    bool accepted;
    DumpOptions options;
    std::vector<std::string> rest;
};

// The program name goes in first, since inserting it later would move the strings and leave argv
// with stale pointers. The closing null is in the array but not in the count, as for main.
Parsed parse(std::vector<std::string> words) {
    words.insert(words.begin(), "kestrovadumpproc");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    Parsed parsed;
    parsed.accepted = dumpproc_parseCommandLine(static_cast<int>(words.size()), argv.data(), parsed.options);
    // A null pointer and a list holding just its terminator both give an empty rest, so the tests
    // do not tell them apart.
    if (parsed.options.nextAppArguments != nullptr) {
        for (char* const* word = parsed.options.nextAppArguments; *word != nullptr; ++word)
            parsed.rest.push_back(*word);
    }
    parsed.options.nextAppArguments = nullptr;  // points into this call's vector
    return parsed;
}

std::string program() { return testsupport::buildPath("dumpproc/kestrovadumpproc"); }

}  // namespace

TEST(CommandLineTest, acceptsAndRefusesAsTheTableSays) {
    struct Case {
        std::vector<std::string> words;
        bool accepted;
        int pid;
        int globalPid;
        std::string processName;
    };
    // The rows fix the edge cases: "-P" as the last word is refused, but before another option it
    // is accepted and leaves 0, while an explicit 0 is refused. Text that is no number gives pid
    // 0, a number too large gives 2147483647, and of a repeated option the last value counts.
    const Case cases[] = {
        {{}, true, 0, 0, ""},
        {{"-p", "42", "-P"}, false, 42, 0, ""},
        {{"-p", "42", "-P", "-e", "app"}, true, 42, 0, "app"},
        {{"-p", "42", "-P", "0"}, false, 42, 0, ""},
        {{"-p", "42", "-P", "7"}, true, 42, 7, ""},
        {{"-p", "42", "-e"}, false, 42, 0, ""},
        {{"-p", "42", "-unknown"}, false, 42, 0, ""},
        {{"-p", "42", "-pp", "1"}, false, 42, 0, ""},
        {{"-p", "abc"}, true, 0, 0, ""},
        {{"-p", "1", "-p", "2", "-e", "a", "-e", "b"}, true, 2, 0, "b"},
        {{"-p", "99999999999999"}, true, 2147483647, 0, ""},
    };
    for (const Case& testCase : cases) {
        std::string words;
        for (const std::string& word : testCase.words) words += word + " ";
        Parsed parsed = parse(testCase.words);
        EXPECT_EQ(testCase.accepted, parsed.accepted) << words;
        // The options of a refused line are not compared, so the numbers in those rows have no
        // effect.
        if (!testCase.accepted) continue;
        EXPECT_EQ(testCase.pid, parsed.options.pid) << words;
        EXPECT_EQ(testCase.globalPid, parsed.options.globalPid) << words;
        EXPECT_EQ(testCase.processName, parsed.options.processName) << words;
    }
}

// The size limit of 5000000000 does not fit in 32 bits and would show a narrowed conversion.
// Repeated "-asl" words are collected in order, unlike a repeated "-p" or "-e", which replaces the
// earlier value.
TEST(CommandLineTest, fillsEveryOption) {
    Parsed parsed =
        parse({"-p",   "42",         "-P",       "4242",        "-e",        "app",     "-s",         "11",
               "-c",   "5000000000", "-in",      "core.in",     "-kp",       "1,2",     "-sysroot",   "/root",
               "-out", "/o",         "-outbase", "/b",          "-force",    "-attach", "-crash-tid", "43",
               "-asl", "first line", "-asl",     "second line", "-suppress", "s.conf"});
    ASSERT_TRUE(parsed.accepted);
    const DumpOptions& o = parsed.options;
    EXPECT_EQ(4242, o.globalPid);
    EXPECT_EQ(11, o.signal);
    EXPECT_EQ(5000000000LL, o.coreSizeLimit);
    EXPECT_EQ("core.in", o.inputCoreFile);
    EXPECT_EQ("1,2", o.kernelParameters);
    EXPECT_EQ("/root", o.sysroot);
    EXPECT_EQ("/o", o.outputDir);
    EXPECT_EQ("/b", o.outputBase);
    EXPECT_TRUE(o.force);
    EXPECT_TRUE(o.attach);
    EXPECT_EQ(43, o.crashTid);
    EXPECT_EQ((std::vector<std::string>{"first line", "second line"}), o.summaryLines);
    EXPECT_EQ("s.conf", o.suppressionConfig);
    // Without "-c" the limit is -1, which keeps "not given" distinct from a limit of 0.
    EXPECT_EQ(-1, parse({"-p", "1"}).options.coreSizeLimit);
}

// The words after "-a" belong to another program. A "-p" or "-force" among them must reach it
// unchanged and must not alter this program's own options.
TEST(CommandLineTest, dashATakesTheRestOfTheCommandLine) {
    Parsed parsed = parse({"-p", "42", "-a", "|/usr/bin/handler", "-p", "%p", "-force"});
    ASSERT_TRUE(parsed.accepted);
    EXPECT_EQ((std::vector<std::string>{"|/usr/bin/handler", "-p", "%p", "-force"}), parsed.rest);
    EXPECT_FALSE(parsed.options.force);

    Parsed last = parse({"-p", "42", "-a"});
    EXPECT_TRUE(last.accepted);
    EXPECT_TRUE(last.rest.empty());
}

// The modes reuse general fields: the number after "-inproc" or "-inproctxt" becomes the pid, and
// the file after "-inprocprint" becomes the input core file. "-summary" can stand together with
// "-inproc", and both take effect.
TEST(CommandLineTest, storeAndSummaryModes) {
    Parsed inproc = parse({"-inproc", "77", "-out", "/tmp/x"});
    ASSERT_TRUE(inproc.accepted);
    EXPECT_TRUE(inproc.options.inproc);
    EXPECT_EQ(77, inproc.options.pid);
    EXPECT_EQ("/tmp/x", inproc.options.outputDir);

    Parsed text = parse({"-inproctxt", "78"});
    EXPECT_TRUE(text.options.inprocText);
    EXPECT_EQ(78, text.options.pid);

    Parsed print = parse({"-inprocprint", "raw.bin"});
    EXPECT_TRUE(print.options.inprocPrint);
    EXPECT_EQ("raw.bin", print.options.inputCoreFile);

    Parsed both = parse({"-summary", "hs_err_pid1.log", "-inproc", "77"});
    ASSERT_TRUE(both.accepted);
    EXPECT_EQ("hs_err_pid1.log", both.options.reportFile);
    EXPECT_TRUE(both.options.inproc);
}

TEST(CommandLineTest, programPrintsTheUsageTextWithStatusOne) {
    std::string golden = testsupport::readFile(testsupport::testDataPath("usage.txt"));
    // With an empty expected text, a program that prints nothing would pass the output comparisons
    // below.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(golden, dumpproc_getUsageText());
    // The parser accepts a line without arguments, as the first row of the table above shows, so
    // the usage text and status 1 for that line come from a check after parsing.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"kestrovadumpproc"}, std::vector<std::string>{"kestrovadumpproc", "-bogus"},
          std::vector<std::string>{"kestrovadumpproc", "-e", "app"}}) {
        testsupport::ChildResult result =
            testsupport::runProgram(program(), arguments, {dumpproc_test::configBaseEntry()}, "");
        EXPECT_EQ(1, result.exitCode) << arguments.back();
        EXPECT_EQ(golden, result.output) << arguments.back();
    }
}

// The rows pair switches with arguments: "preventDump true" refuses the run even with "-force",
// whereas "yes" does not have that effect. With "forceDump off" beside "preventDump on", the run
// with "-force" goes ahead.
TEST(CommandLineTest, dumpSwitchesOfTheConfigurationDecideForceAndPrevent) {
    testsupport::ScratchDirectory scratch("kestrova-dumpproc");
    std::string config = scratch.at("vemoragentproc.conf");
    struct Case {
        const char* section;
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        {"[vemordumpproc]\nforceDump on\npreventDump on\n", {"-p", "42"}, 1},
        {"[vemordumpproc]\npreventDump true\n", {"-p", "42", "-force"}, 1},
        {"[vemordumpproc]\nforceDump off\npreventDump on\n", {"-p", "42", "-force"}, 0},
        {"[vemordumpproc]\npreventDump yes\n", {"-p", "42", "-force"}, 0},
    };
    for (const Case& testCase : cases) {
        scratch.write("vemoragentproc.conf", testCase.section);
        std::vector<std::string> arguments = {"kestrovadumpproc"};
        arguments.insert(arguments.end(), testCase.arguments.begin(), testCase.arguments.end());
        arguments.insert(arguments.end(), {"-out", scratch.path()});
        // Both variables point into the scratch directory, where the row's section has just been
        // written, so the file must be written before the child starts.
        testsupport::ChildResult result = testsupport::runProgram(
            program(), arguments, {"ZELUM_PA_CONFIG_PATH=" + config, "QV_VAR_CONFIG_DIR=" + scratch.path()}, "");
        EXPECT_EQ(testCase.status, result.exitCode) << testCase.section;
        // A refused run prints nothing; a core-mode run with "-out" prints its
        // short crash report.
        if (testCase.status == 1) {
            EXPECT_EQ("", result.output);
        }
    }
}
