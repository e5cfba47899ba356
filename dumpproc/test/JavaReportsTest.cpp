/*
 * Feeds made-up HotSpot and javacore reports to the report readers and checks the crash summary
 * they fill. Most reports are strings read through an in-memory stream; the version test also
 * needs real ELF files on disk, because versions are read from the modules a report names. The
 * HotSpot cases share one template whose tokens are replaced for each case. Relevance to the agent
 * is checked along with the locations, since it depends on which module and thread the reader
 * could find.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dumpproc/summary/JavaReports.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

using namespace dumpproc;

namespace {

// Searching goes on behind the inserted value, so a value that contains the token is not replaced
// again. The token must not be empty.
void replaceAll(std::string& text, const std::string& token, const std::string& value) {
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size())) {
        text.replace(at, token.size(), value);
    }
}

// A HotSpot report as a crashed Linux JVM writes it, with the parts a case
// changes as tokens.
const char HOTSPOT_REPORT[] =
    "#\n"
    "# A fatal error has been detected by the Java Runtime Environment:\n"
    "#\n"
    "#  SIGSEGV (0xb) at pc=0x00007f0000001234, pid=4242, tid=4243\n"
    "#\n"
    "@HEAD@\n"
    "@FRAME@\n"
    "#\n"
    "---------------  T H R E A D  ---------------\n"
    "\n"
    "siginfo: si_signo: 11 (SIGSEGV), si_code: 1 (SEGV_MAPERR), si_addr: 0x0000000000000000\n"
    "\n"
    "Java frames: (J=compiled Java code, j=interpreted, Vv=VM code)\n"
    "j  Crash.main([Ljava/lang/String;)V+0\n"
    "j  Crash.other()V+3\n"
    "\n"
    "Java Threads: ( => current thread )\n"
    "@THREAD@\n"
    "\n"
    "Dynamic libraries:\n"
    "@LIBRARIES@\n";

// Address ranges with their files, the executable first, then an application library and an agent
// module. The last line has no newline because the template supplies it.
const char LINUX_LIBRARIES[] =
    "55d000000000-55d000001000 r--p 00000000 fd:01 1234                       /usr/lib/jvm/java-17/bin/java\n"
    "7f0000000000-7f0000010000 r-xp 00000000 fd:01 5678                       /opt/app/libfoo.so\n"
    "7f0000020000-7f0000030000 r-xp 00000000 fd:01 5679                       /opt/kestrova/lib64/libkestrova.so";

// The first texts go into the template, the fields from faultLocation on are what the reader must
// make of them.
struct HotSpotCase {
    const char* name;
    std::string head;
    std::string frame;
    std::string thread;
    std::string libraries;
    // Expected.
    std::string faultLocation;
    // Empty when no frame was read or when its library is not in the list.
    std::string faultModulePath;
    std::string executablePath;
    // Also true when the faulting module could not be found: an unknown place is not ruled out as
    // the agent's.
    bool relevant;
};

// A report's text through one of the stream readers.
CrashSummary parse(void (*reader)(CrashSummary&, std::FILE*), const std::string& text) {
    // The reader gets a stream directly on the text's memory, without a copy. fmemopen wants a
    // non-const pointer, but mode "r" never writes through it.
    CrashSummary summary;
    std::FILE* stream = ::fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    reader(summary, stream);
    std::fclose(stream);
    return summary;
}
CrashSummary parseHotSpot(const std::string& text) { return parse(dumpproc_parseHsErrStream, text); }
CrashSummary parseJavacore(const std::string& text) { return parse(dumpproc_parseJavacoreStream, text); }

}  // namespace

TEST(JavaReportsTest, readsHotSpotReports) {
    const std::string head = "# Problematic frame:";
    const std::string frame = "# C  [libfoo.so+0x1234]  foo_crash+0x14";
    const std::string thread = "=>0x00007f0000abcd00 JavaThread \"main\" [_thread_in_native, id=4243]";
    const std::string location = "C  [libfoo.so+0x1234]  foo_crash+0x14";
    const std::string java = "/usr/lib/jvm/java-17/bin/java";
    // Relevant is false where the frame's library was found in the list and neither it nor the
    // current thread belongs to the agent. Blanks after the frame header are tolerated, but other
    // text there means the next line is not taken as the frame. Windows lines separate the
    // addresses differently and have blanks inside paths, which must be kept.
    const HotSpotCase cases[] = {
        {"frame in a library that is no agent module", head, frame, thread, LINUX_LIBRARIES, location,
         "/opt/app/libfoo.so", java, false},
        {"trailing blanks after the frame header", head + "   \t", frame, thread, LINUX_LIBRARIES, location,
         "/opt/app/libfoo.so", java, false},
        {"other text after the frame header", head + " here", frame, thread, LINUX_LIBRARIES, "", "", java, true},
        {"frame library missing from the list", head, "# C  [libbar.so+0x10]  bar+0x1", thread, LINUX_LIBRARIES,
         "C  [libbar.so+0x10]  bar+0x1", "", java, true},
        {"frame in an agent module", head, "# C  [libkestrova.so+0x10]  agent+0x1", thread, LINUX_LIBRARIES,
         "C  [libkestrova.so+0x10]  agent+0x1", "/opt/kestrova/lib64/libkestrova.so", java, true},
        {"current thread in an agent module", head, frame,
         "=>0x00007f0000abcd00 JavaThread \"kestrova-sender\" [_thread_in_native, id=4243]", LINUX_LIBRARIES, location,
         "/opt/app/libfoo.so", java, true},
        {"windows library lines", head, "# C  [libfoo.dll+0x1234]", thread,
         "0x00007ff6d4a40000 - 0x00007ff6d4a4e000 \tC:\\Program Files\\Java\\bin\\java.exe\n"
         "0x00007ffc1a2b0000 - 0x00007ffc1a2c0000 \tC:\\app\\libfoo.dll",
         "C  [libfoo.dll+0x1234]", "C:\\app\\libfoo.dll", "C:\\Program Files\\Java\\bin\\java.exe", false},
    };
    for (const HotSpotCase& c : cases) {
        // Each case starts from a fresh copy of the template, as the tokens are gone once
        // replaced.
        std::string text = HOTSPOT_REPORT;
        replaceAll(text, "@HEAD@", c.head);
        replaceAll(text, "@FRAME@", c.frame);
        replaceAll(text, "@THREAD@", c.thread);
        replaceAll(text, "@LIBRARIES@", c.libraries);
        CrashSummary summary = parseHotSpot(text);
        EXPECT_EQ(c.faultLocation, summary.faultLocation) << c.name;
        EXPECT_EQ(c.faultModulePath, summary.faultModulePath) << c.name;
        EXPECT_EQ(c.executablePath, summary.executablePath) << c.name;
        EXPECT_EQ(c.relevant, summary.appearsVemorRelevant) << c.name;
        EXPECT_EQ("java", summary.agentType) << c.name;
        EXPECT_EQ("si_signo: 11 (SIGSEGV), si_code: 1 (SEGV_MAPERR), si_addr: 0x0000000000000000", summary.signal)
            << c.name;
        // The template lists two Java frames; the first is taken, with its "j" marker.
        EXPECT_EQ("j  Crash.main([Ljava/lang/String;)V+0", summary.topJavaFrame) << c.name;
        // The summary leaves out the leading "=>0x", four characters, and keeps the rest of the
        // thread line.
        EXPECT_EQ(c.thread.substr(4), summary.faultThread) << c.name;
    }
}

TEST(JavaReportsTest, readsReasonsVersionsAndShortFiles) {
    testsupport::ScratchDirectory scratch("kestrova-javareport");
    // Real ELF files carry the versions.
    const std::string fault = scratch.at("libfoo.so");
    const std::string agent = scratch.at("libagentjava.so");
    // Both modules are copies of one program, so they carry the same build id, and the two
    // versions read from them must be equal.
    ASSERT_EQ(0, testsupport::runShell("cp /bin/true " + fault + " && cp /bin/true " + agent).exitCode);
    const std::string text =
        "#  Out of Memory Error (os_linux.cpp:2785), pid=1\n"
        "# Problematic frame:\n"
        "# C  [libfoo.so+0x1234]\n"
        "\n"
        "Dynamic libraries:\n"
        "55d000000000-55d000001000 r--p 00000000 fd:01 1 /usr/bin/java\n"
        "7f0000000000-7f0000010000 r-xp 00000000 fd:01 2 " +
        fault +
        "\n"
        "7f0000020000-7f0000030000 r-xp 00000000 fd:01 3 " +
        agent + "\n";
    CrashSummary summary = parseHotSpot(text);
    EXPECT_EQ("Out of Memory Error (os_linux.cpp:2785), pid=1", summary.faultReason);
    EXPECT_EQ(fault, summary.faultModulePath);
    // A position of 0 means that the version begins with this text; the id itself differs between
    // systems.
    EXPECT_EQ(0u, summary.faultModuleVersion.find("GNU Build-Id: ")) << summary.faultModuleVersion;
    EXPECT_EQ(summary.faultModuleVersion, summary.agentVersion);

    // Cut short: three lines count for nothing, in either kind.
    EXPECT_FALSE(parseHotSpot("# Problematic frame:\n# C  [libbar.so+0x1]\nDynamic libraries:\n").appearsVemorRelevant);
    // The module named here is an agent's and would make the report relevant if it were longer.
    // The agent case of the javacore test ends in blank lines that bring it to five.
    EXPECT_FALSE(parseJavacore("1XHEXCPMODULE  Module: /opt/kestrova/libkestrova.so\n\n\n").appearsVemorRelevant);

    // An unreadable report gives an empty summary.
    CrashSummary missing;
    // The file does not exist. Unlike a readable report without a known module, this one must not
    // count as relevant.
    dumpproc_parseHsErrFile(missing, scratch.at("hs_err_pid1.log"));
    EXPECT_EQ("", missing.executablePath);
    EXPECT_FALSE(missing.appearsVemorRelevant);
}

TEST(JavaReportsTest, overlongLinesAreCutNotSplit) {
    // The tail of a long line must not be taken for a line of its own.
    std::string text = "siginfo: " + std::string(8191 - 9, 'x') + "# Problematic frame:\n# C  [libz.so+0x1]\n\n\n\n";
    // The prefix "siginfo: " has 9 characters, so with 8182 more the line is 8191 long when the
    // frame header text follows on it. A reader that went on with the tail as a new line would
    // take it for the header and report the libz.so frame.
    CrashSummary summary = parseHotSpot(text);
    EXPECT_EQ(8191u - 9u, summary.signal.size());
    EXPECT_EQ("", summary.faultLocation);
}

TEST(JavaReportsTest, readsJavacoreReports) {
    const std::string crash =
        "0SECTION       TITLE subcomponent dump routine\n"
        "1TISIGINFO     Dump Event \"gpf\" (00002000) received\n"
        "1XHEXCPCODE    Signal_Number: 0000000B\n"
        "1XHEXCPMODULE  Module: /lib/libx.so\n"
        "1XHEXCPMODULE  Module_base_address: 00007F0000000000\n"
        "2XHREGISTER      RIP: 00007F0000001234\n"
        "1CICMDLINE     /usr/bin/java -jar app.jar\n";
    // The location is the module's file name and the distance of the instruction pointer from its
    // base: 0x7F0000001234 - 0x7F0000000000 = 0x1234. The signal number is hex, so 0000000B is 11.
    // The executable is the first word of the command line.
    CrashSummary summary = parseJavacore(crash);
    EXPECT_EQ("libx.so+0x1234", summary.faultLocation);
    EXPECT_EQ("/lib/libx.so", summary.faultModulePath);
    EXPECT_EQ(strsignal(11), summary.signal);
    EXPECT_EQ("/usr/bin/java", summary.executablePath);
    EXPECT_EQ("java", summary.agentType);
    EXPECT_FALSE(summary.appearsVemorRelevant);

    const std::string user =
        "0SECTION       TITLE subcomponent dump routine\n"
        "1TISIGINFO     Dump Event \"user\" (00004000) received\n"
        "1XHEXCPCODE    Signal_Number: 00000000\n"
        "1CICMDLINE     /usr/bin/java -jar app.jar\n"
        "1CIJAVAVERSION JRE 1.8.0\n";
    // A dump made on request has no module and signal number 0. The event text then stands in for
    // the location, the signal stays empty, and the missing module does not make it relevant as it
    // would in a HotSpot report.
    summary = parseJavacore(user);
    EXPECT_EQ("Dump Event \"user\" (00004000) received", summary.faultLocation);
    EXPECT_EQ("", summary.signal);
    EXPECT_FALSE(summary.appearsVemorRelevant);

    const std::string agent =
        "1XHEXCPMODULE  Module: /opt/kestrova/lib64/libkestrovajava.so\n"
        "1XHEXCPMODULE  Module_base_address: 0000000000001000\n"
        "2XHREGISTER      EIP: 0000000000001010\n\n\n";
    // The EIP register name works like RIP: 0x1010 - 0x1000 = 0x10. No command line or signal is
    // needed to recognise the agent's module.
    summary = parseJavacore(agent);
    EXPECT_EQ("libkestrovajava.so+0x10", summary.faultLocation);
    EXPECT_TRUE(summary.appearsVemorRelevant);
}

// The test creates none of these files; the names decide. "hs_error.log" shows that nothing like a
// pid has to follow "hs_err".
TEST(JavaReportsTest, tellsTheReportKindByName) {
    EXPECT_EQ(JAVA_REPORT_HOTSPOT, dumpproc_isJavaReportFile("/tmp/hs_err_pid42.log"));
    EXPECT_EQ(JAVA_REPORT_HOTSPOT, dumpproc_isJavaReportFile("/tmp/hs_error.log"));
    EXPECT_EQ(JAVA_REPORT_JAVACORE, dumpproc_isJavaReportFile("/tmp/javacore.20261213.txt"));
    EXPECT_EQ(JAVA_REPORT_NONE, dumpproc_isJavaReportFile("/tmp/report.txt"));
}
