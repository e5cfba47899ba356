/*
 * Starts idle child processes under chosen program names and checks which log, report and
 * configuration files the filter built for each of them returns. The first three tests take the
 * same path: a ConfigFile names logDir, a child is started with open= arguments, and the callback
 * passes its pid to filterFor and keeps the list. Where a test also checks the filter's type, the
 * log is opened before the filter is made and read after it is closed. The last two tests need no
 * child and call the listing and copying functions on a scratch tree that stands for a process's
 * root.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestConfigFile.h"
#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/RunFile.h"
#include "dumpproc/capture/ProcessIdentity.h"
#include "dumpproc/privilege/ProcessFiles.h"
#include "dumpproc/tree/CrashRelevantFiles.h"
#include "dumpproc/tree/JavaCrashRelevantFilesFilter.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"
#include "util/FileDescriptor.h"

using namespace dumpproc;
using dumpproc_test::ConfigFile;

namespace {

// The idle helper under another program name, so that it is classified as
// that program.
std::string programNamed(const testsupport::ScratchDirectory& directory, const std::string& name) {
    std::string path = directory.at("bin/" + name);
    ::mkdir(directory.at("bin").c_str(), 0700);
    // The mkdir result is not looked at: if bin is already there the copy works, and if it could
    // not be made, cp fails and is reported here.
    EXPECT_EQ(0, testsupport::runShell("cp " + testsupport::helperPath("IdleChild") + " " + path).exitCode);
    return path;
}

// An absent path gives list.size(), because find then returns end(). So "less than size()" means
// present, "equal to size()" means absent, and two indexes can be compared to check order.
size_t indexOf(const std::vector<std::string>& list, const std::string& path) {
    return static_cast<size_t>(std::find(list.begin(), list.end(), path) - list.begin());
}

// The filter the program makes for a process: of its group's type.
std::unique_ptr<ICrashRelevantFilesFilter> filterFor(int pid, const std::string& rootPrefix) {
    // The group result is dereferenced at once, so pid must belong to a process that can be
    // classified. The case without a process calls the factory directly.
    return dumpproc_createCrashFilesFilter(pid, processgroupid_calculateForProcess(pid)->processGroupType, rootPrefix);
}

// Finds text only in a directory that was given to dumpproc_openLog, as the file name there is
// fixed.
std::string programLog(const testsupport::ScratchDirectory& directory) {
    return testsupport::readFile(directory.at("vemordumpproc.log"));
}

}  // namespace

// The Java virtual machine of a second user: its working directory is listed
// with that user's rights, so a directory the user may not read shows nothing.
TEST(CrashRelevantFilesTest, javaFilterListsOpenLogsAndCrashReports) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the machine as a second user";
    // Mode 0711 lets uid 65534 pass through to the directories below without being able to list
    // this one.
    testsupport::ScratchDirectory directory("kestrova-crashfiles", 0711);
    std::string work = directory.makeDirectory("work", 0700);
    directory.write("work/hs_err_pid4711.log", "report");
    directory.write("work/notes.txt", "x");
    // A directory named like a report, to check that a matching name alone does not get an entry
    // listed.
    directory.makeDirectory("work/javacore-dir", 0700);
    std::string closed = directory.makeDirectory("closed", 0700);
    directory.write("closed/hs_err_pid4712.log", "report the user cannot list");
    // The filter lists /tmp itself, so these two stand there, removed however the test ends.
    struct InTmp {
        // The pid in both names keeps test runs at the same time from sharing them.
        std::string report = "/tmp/javacore." + std::to_string(::getpid()) + ".txt";
        std::string dumps = "/tmp/hs_error_dumps-" + std::to_string(::getpid());
        ~InTmp() {
            ::unlink(report.c_str());
            ::rmdir(dumps.c_str());
        }
    } inTmp;
    const std::string& tmpReport = inTmp.report;
    const std::string& tmpDirectory = inTmp.dumps;
    testsupport::writeFile(tmpReport, "core");
    ::mkdir(tmpDirectory.c_str(), 0700);
    std::string logs = directory.makeDirectory("logs", 0700);
    directory.write("logs-application.log", "");
    directory.write("other.log", "");
    const std::string java = programNamed(directory, "java");
    // The directory named closed is left out of the chown, so it stays root's with mode 0700. The
    // chmod is needed because bin was made with 0700 and java is started after setpriv has
    // switched to uid 65534.
    ASSERT_EQ(0, testsupport::runShell("chmod 0755 " + directory.at("bin") + " && chown -R 65534:65534 " + work + " " +
                                       logs + " " + logs + "-application.log " + directory.at("other.log"))
                     .exitCode);
    // Open files are matched against this value as a string: logs/x.log and logs-application.log
    // both begin with it, other.log does not.
    ConfigFile config("[general]\nlogDir " + logs + "\n");
    dumpproc_openLog(directory.path().c_str());

    // Both calls use the same command line, so only the working directory can make the two lists
    // differ.
    auto filesOfJavaIn = [&](const std::string& workingDirectory) {
        std::vector<std::string> files;
        testsupport::runProgram("/usr/bin/setpriv",
                                {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", java,
                                 "-Dcatalina.base=" + directory.at("base"), "-Dcatalina.home=" + directory.at("home"),
                                 "org.apache.catalina.startup.Bootstrap", "start", "open=" + logs + "/x.log",
                                 "open=" + logs + "-application.log", "open=" + directory.at("other.log")},
                                {}, workingDirectory, [&](pid_t pid, const std::string&) {
                                    // As a run does: the process's files with its identity.
                                    FileSystemIdentity identity;
                                    EXPECT_TRUE(dumpproc_readFileSystemIdentity(pid, identity));
                                    // The identity is a local of this callback, so the reset to
                                    // nullptr has to come before the callback ends.
                                    dumpproc_setProcessFileIdentity(&identity);
                                    files = filterFor(pid, "")->getCrashRelevantFiles(true);
                                    dumpproc_setProcessFileIdentity(nullptr);
                                });
        return files;
    };
    std::vector<std::string> files = filesOfJavaIn(work);
    const std::vector<std::string> inClosed = filesOfJavaIn(closed);
    dumpproc_closeLog();

    // The unreadable working directory adds nothing, yet the report in /tmp is still found: one
    // failed listing does not end the search.
    EXPECT_EQ(inClosed.size(), indexOf(inClosed, closed + "/hs_err_pid4712.log"));
    EXPECT_LT(indexOf(inClosed, tmpReport), inClosed.size());
    EXPECT_NE(std::string::npos,
              programLog(directory).find("For type Tomcat[3]: JavaCrashRelevantFilesFilter instatiated"))
        << programLog(directory);
    size_t log = indexOf(files, logs + "/x.log");
    size_t sibling = indexOf(files, logs + "-application.log");  // a plain prefix comparison
    size_t workReport = indexOf(files, work + "/hs_err_pid4711.log");
    size_t tmp = indexOf(files, tmpReport);
    // Presence is checked before order, because an absent path has the index size() and would pass
    // as "later" in the comparisons below.
    EXPECT_LT(log, files.size());
    EXPECT_LT(sibling, files.size());
    EXPECT_LT(workReport, files.size());
    EXPECT_LT(tmp, files.size());
    // The order is part of the result: open logs, then reports in the working directory, then
    // those in /tmp.
    EXPECT_LT(log, workReport);
    EXPECT_LT(workReport, tmp);
    EXPECT_EQ(files.size(), indexOf(files, directory.at("other.log")));
    EXPECT_EQ(files.size(), indexOf(files, work + "/notes.txt"));
    EXPECT_EQ(files.size(), indexOf(files, work + "/javacore-dir"));
    EXPECT_EQ(files.size(), indexOf(files, tmpDirectory));

    // The whole path is looked at, not just the file name: any.txt passes because of the directory
    // javacore. A bare hs_err.log fails, while hs_err_pid4711.log was listed above.
    EXPECT_TRUE(JavaCrashRelevantFilesFilter::isCrashReportFile("/srv/javacore/any.txt"));
    EXPECT_TRUE(JavaCrashRelevantFilesFilter::isCrashReportFile("/x/hs_error.log"));
    EXPECT_FALSE(JavaCrashRelevantFilesFilter::isCrashReportFile("/x/hs_err.log"));
}

TEST(CrashRelevantFilesTest, varnishFilterNamesItsConfigurationBelowTheRootPrefix) {
    testsupport::ScratchDirectory directory("kestrova-crashfiles");
    std::string work = directory.makeDirectory("work", 0700);
    std::string logs = directory.makeDirectory("logs", 0700);
    ConfigFile config("[general]\nlogDir " + logs + "\n");
    std::string varnish = programNamed(directory, "varnishd");
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> expected;
    };
    // A relative -f value is joined to the child's working directory and an absolute one is
    // normalized, so /etc/varnish/../varnish/main.vcl becomes /etc/varnish/main.vcl. Only the
    // configuration gets the /sysroot prefix, and it comes before the open logs. The test creates
    // none of these configuration files, so they are named without having to exist. A missing -f,
    // or one with no value, adds nothing.
    const Case cases[] = {
        {{"varnishd", "-f", "default.vcl", "open=" + logs + "/varnish.log"},
         {"/sysroot" + work + "/default.vcl", logs + "/varnish.log"}},
        {{"varnishd", "-f", "/etc/varnish/../varnish/main.vcl"}, {"/sysroot/etc/varnish/main.vcl"}},
        {{"varnishd", "open=" + logs + "/varnish.log"}, {logs + "/varnish.log"}},
        {{"varnishd", "-f"}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> files;
        testsupport::runProgram(varnish, c.arguments, {}, work, [&](pid_t pid, const std::string&) {
            files = filterFor(pid, "/sysroot")->getCrashRelevantFiles(true);
        });
        // The message reads arguments[1], so each case needs at least one argument after the
        // program name.
        EXPECT_EQ(c.expected, files) << c.arguments[1];
    }
}

TEST(CrashRelevantFilesTest, otherTechnologiesAndNoProcessGetTheBaseFilter) {
    testsupport::ScratchDirectory directory("kestrova-crashfiles");
    std::string logs = directory.makeDirectory("logs", 0700);
    ConfigFile config("[general]\nlogDir " + logs + "\n");
    dumpproc_openLog(directory.path().c_str());
    std::vector<std::string> files;
    testsupport::runProgram(
        testsupport::helperPath("IdleChild"), {"IdleChild", "open=" + logs + "/error.log"}, {}, "",
        [&](pid_t pid, const std::string&) { files = filterFor(pid, "")->getCrashRelevantFiles(true); });
    EXPECT_EQ(std::vector<std::string>{logs + "/error.log"}, files);
    // Type 3 was logged as Tomcat in the first test, but with pid 0 the factory still makes the
    // default filter and logs type 0.
    std::unique_ptr<ICrashRelevantFilesFilter> none = dumpproc_createCrashFilesFilter(0, 3, "");
    EXPECT_EQ(nullptr, none->record());
    EXPECT_TRUE(none->getCrashRelevantFiles(true).empty());
    EXPECT_TRUE(none->getOpenFilesIn(logs).empty());
    dumpproc_closeLog();
    std::string log = programLog(directory);
    // An unclassified program and no process at all.
    const std::string line = "For type default[0]: default filter (ICrashRelevantFilesFilter) instatiated";
    // The line must occur twice, once for each filter. The second search starts one character
    // after the first hit so that it cannot find the same one again.
    size_t first = log.find(line);
    ASSERT_NE(std::string::npos, first) << log;
    EXPECT_NE(std::string::npos, log.find(line, first + 1)) << log;

    EXPECT_STREQ("php-cgi", dumpproc_technologyTypeName(26));
    EXPECT_STREQ("ColdFusion", dumpproc_technologyTypeName(17));
    // A number without a name gives a null pointer, not an empty string.
    EXPECT_EQ(nullptr, dumpproc_technologyTypeName(27));
}

// Below a process's root a directory is listed as the process sees it: a
// link on the way is taken inside that root, never out of it.
TEST(CrashRelevantFilesTest, aDirectoryBelowARootIsListedInsideIt) {
    testsupport::ScratchDirectory root("kestrova-crashroot");
    root.write("reports/hs_err_pid1.log", "report");
    testsupport::ScratchDirectory outside("kestrova-outside");
    outside.write("hs_err_pid2.log", "not the process's");
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), root.at("tmp").c_str()));
    ASSERT_EQ(0, ::symlink("../../../../../../../..", root.at("up").c_str()));
    // The returned path is as the process sees it, without the root in front.
    EXPECT_EQ(std::vector<std::string>{"/reports/hs_err_pid1.log"},
              dumpproc_listDirectory("/reports", true, root.path()));
    // Inside the root the link's absolute target does not exist, so the list is empty instead of
    // showing hs_err_pid2.log.
    EXPECT_TRUE(dumpproc_listDirectory("/tmp", true, root.path()).empty());
    // "../" past the root stays at the root: its three entries.
    EXPECT_EQ(3u, dumpproc_listDirectory("/up", false, root.path()).size());
    // Without a root the path is the caller's own.
    EXPECT_EQ(std::vector<std::string>{root.at("tmp") + "/hs_err_pid2.log"},
              dumpproc_listDirectory(root.at("tmp"), true));
}

TEST(CrashRelevantFilesTest, copiesOnlyRegularFilesOfTheOwnerBelowTheCap) {
    testsupport::ScratchDirectory root("kestrova-crashroot");
    testsupport::ScratchDirectory outside("kestrova-outside");
    std::string secret = outside.write("secret.log", "not for the dump");
    root.write("var/log/app.log", "log line\n");
    ASSERT_EQ(0, ::symlink(secret.c_str(), root.at("var/log/escape.log").c_str()));
    ASSERT_EQ(0, ::mkfifo(root.at("var/log/pipe.log").c_str(), 0600));
    std::string big = root.write("var/log/big.log", "");
    // The size is set without writing data, one byte above the limit.
    ASSERT_EQ(0, ::truncate(big.c_str(), static_cast<off_t>(CRASH_FILE_SIZE_LIMIT + 1)));
    testsupport::ScratchDirectory dump("kestrova-dump");
    // Each case copies into a file of its own.
    auto copy = [&](const std::string& path, uid_t owner, const std::string& name) {
        // Declared before out, so that the descriptor out was given is closed only after out is
        // destroyed.
        const util::FileDescriptor directory(::open(dump.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        RunFile out(directory.get(), name);
        if (!out.open(RunFile::Creation::NEW)) return false;
        out.keep();
        return dumpproc_copyCrashRelevantFile(
            root.path(), path, owner, UINT64_MAX,
            [&](const char* data, size_t length) { return out.write(data, length) == static_cast<int64_t>(length); });
    };

    EXPECT_TRUE(copy("/var/log/app.log", ::getuid(), "app.log"));
    EXPECT_EQ("log line\n", testsupport::readFile(dump.at("app.log")));
    // The link's absolute target is taken inside the root, where it is missing.
    EXPECT_FALSE(copy("/var/log/escape.log", ::getuid(), "escape.log"));
    // Nothing opens the pipe for writing, so a plain blocking open for reading would hang the test
    // here.
    EXPECT_FALSE(copy("/var/log/pipe.log", ::getuid(), "pipe.log"));
    EXPECT_FALSE(copy("/var/log/big.log", ::getuid(), "big.log"));
    // The same file was copied above; only the expected owner differs.
    EXPECT_FALSE(copy("/var/log/app.log", ::getuid() + 1, "other.log"));
    // The third ".." would climb above the root but stays at it, so the rest of the path is looked
    // up inside the root and is missing.
    EXPECT_FALSE(copy("/var/log/../../../" + secret, ::getuid(), "dotdot.log"));
    // The output file is created before the source is checked, so a refused copy leaves an empty
    // file. The joined text is empty only if neither file received data.
    EXPECT_EQ("", testsupport::readFile(dump.at("escape.log")) + testsupport::readFile(dump.at("dotdot.log")));
    EXPECT_EQ(std::string::npos, testsupport::runShell("ls " + dump.path()).output.find("secret"));
}
