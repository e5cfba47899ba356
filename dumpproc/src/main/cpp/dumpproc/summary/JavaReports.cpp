/*
 * Extracts the facts of a JVM crash from the text of its report into a CrashSummary. The path's
 * text tells the report kind, and each kind has a parser that makes a single pass over the lines
 * and recognises them by their fixed beginnings. The HotSpot parser also carries state from line
 * to line, since some facts are known only by the heading before them; the javacore parser gathers
 * two addresses and joins them after the last line. Both end by judging whether the crash concerns
 * the agent, and then let the line count overrule that.
 */
#include "dumpproc/summary/JavaReports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "dumpproc/base/AgentIdentity.h"
#include "dumpproc/unwinding/ModuleVersion.h"
#include "processgroupid/PgiUtil.h"
#include "util/FileStream.h"
#include "util/StringPredicates.h"

namespace dumpproc {

namespace {

const size_t LINE_SIZE = 8192;
// The scan formats below spell this size as 4095, leaving one byte for the terminator; change them
// together.
const size_t REPORT_PATH_SIZE = 4096;
// A report of this many lines or fewer was cut short: nothing in it counts.
const unsigned long SHORT_REPORT_LINES = 4;

// Reads the report's lines, at most LINE_SIZE - 1 characters of each (the
// rest of a longer line is skipped, never taken for a line of its own), up to
// JAVA_REPORT_SIZE_LIMIT bytes, with trailing white space removed but for the
// line's first character.
class ReportLines {
public:
    explicit ReportLines(std::FILE* stream) : stream_(stream) {}

    bool next() {
        if (stream_ == nullptr || consumed_ >= JAVA_REPORT_SIZE_LIMIT) return false;
        if (std::fgets(line_, sizeof line_, stream_) == nullptr) return false;
        size_t length = std::strlen(line_);
        consumed_ += length;
        if (length == 0 || line_[length - 1] != '\n') {
            // The buffer ended before the line did. Reading on to the newline keeps the tail from
            // being matched as a heading, and its bytes count towards the limit too.
            int c;
            while ((c = std::fgetc(stream_)) != EOF && c != '\n') ++consumed_;
        }
        while (length > 1 && std::isspace(static_cast<unsigned char>(line_[length - 1]))) --length;
        line_[length] = '\0';
        ++count_;
        return true;
    }

    // Points into the reader's one buffer, so the text holds only until the following next().
    const char* text() const { return line_; }
    unsigned long count() const { return count_; }

private:
    // Borrowed: the caller closes it. Null reads as an empty report.
    std::FILE* stream_;
    char line_[LINE_SIZE];
    size_t consumed_ = 0;
    unsigned long count_ = 0;
};

bool contains(const char* line, const char* part) { return std::strstr(line, part) != nullptr; }
// The line without its first count characters; "" for a shorter line.
const char* after(const char* line, size_t count) { return std::strlen(line) >= count ? line + count : ""; }

// The library-line formats of the "Dynamic libraries:" section: Linux maps
// lines, or Windows "0x... - 0x... path" lines.
enum LibraryFormat { LINUX_LIBRARY_FORMAT, WINDOWS_LIBRARY_FORMAT };

bool readLibraryPath(const char* line, LibraryFormat format, std::string& path) {
    char buffer[REPORT_PATH_SIZE];
    // Suppressed fields are not counted, so 1 means that the path was read. "7f00-7f10 r-xp 0
    // 08:01 42 /lib/a b.so" gives "/lib/a b.so", blanks included; an anonymous mapping has no path
    // and fails, leaving path untouched.
    const int read = format == WINDOWS_LIBRARY_FORMAT
                         ? std::sscanf(line, "0x%*x - 0x%*x %4095[^\n\r]", buffer)
                         : std::sscanf(line, "%*x-%*x %*s %*x %*s %*u %4095[^\n\r]", buffer);
    if (read != 1) return false;
    path = buffer;
    return true;
}

// A regular file only: a FIFO named as the report must not stall the program.
util::FileStream openReport(const std::string& path) {
    // O_NONBLOCK lets the open of a FIFO return without waiting for a writer; the type is then
    // checked on the descriptor, so it is that of the very file being read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat status;
    util::FileStream stream;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) stream.reset(::fdopen(fd, "r"));
    // Reached for a file that is not regular as well as for a failed fdopen; in both cases no
    // stream has taken the descriptor over.
    if (!stream) ::close(fd);
    return stream;
}

// Must run after the parser has set its own verdict, since it may only withdraw it: 4 lines clear
// the flag, 5 leave it. The other facts stay.
void finish(CrashSummary& summary, unsigned long lines) {
    summary.agentType = "java";
    if (lines <= SHORT_REPORT_LINES) summary.appearsVemorRelevant = false;
}

}  // namespace

// The whole path is searched, directories included, and HotSpot names go first:
// "/tmp/javacore/hs_err_pid7.log" is a HotSpot report.
JavaReportKind dumpproc_isJavaReportFile(const std::string& reportPath) {
    if (reportPath.find("hs_err_pid") != std::string::npos || reportPath.find("hs_error") != std::string::npos) {
        return JAVA_REPORT_HOTSPOT;
    }
    if (reportPath.find("javacore") != std::string::npos) return JAVA_REPORT_JAVACORE;
    return JAVA_REPORT_NONE;
}

void dumpproc_parseHsErrStream(CrashSummary& summary, std::FILE* stream) {
    summary = CrashSummary();
    enum Section { NONE = 0, LIBRARIES = 1, JAVA_FRAMES = 2 };
    bool expectFrame = false;
    Section section = NONE;
    bool sectionStart = false;
    std::string problematicModule;
    LibraryFormat libraryFormat = LINUX_LIBRARY_FORMAT;
    ReportLines lines(stream);
    while (lines.next()) {
        const char* line = lines.text();
        // Tested before any heading, because the line after "# Problematic frame:" is the frame
        // whatever it begins with. "# C  [libx.so+0x12]" gives the location "C  [libx.so+0x12]"
        // and the module "libx.so"; a frame without a bracketed module leaves the module empty.
        if (expectFrame) {
            summary.faultLocation = after(line, 2);
            char module[REPORT_PATH_SIZE];
            problematicModule = std::sscanf(line, "# %*c [%4095[^+]", module) == 1 ? module : "";
            expectFrame = false;
        } else if (util::startsWith(line, "=>0x")) {
            summary.faultThread = line + 4;
        } else if (util::startsWith(line, "siginfo:")) {
            const char* rest = line + 8;
            summary.signal = *rest == ' ' ? rest + 1 : rest;
        } else if (util::startsWith(line, "#  Out of Memory Error") || util::startsWith(line, "#  Internal Error")) {
            summary.faultReason = line + 3;
        } else if (std::strcmp(line, "# Problematic frame:") == 0) {
            expectFrame = true;
        } else if (util::startsWith(line, "Java frames:")) {
            section = JAVA_FRAMES;
            sectionStart = true;
        } else if (std::strcmp(line, "Dynamic libraries:") == 0) {
            section = LIBRARIES;
            sectionStart = true;
        } else if (section == JAVA_FRAMES && sectionStart) {
            summary.topJavaFrame = line;
            sectionStart = false;
        } else if (section == LIBRARIES && sectionStart) {
            // The section's first line settles the format for all that follow, and its path is
            // taken as the executable.
            libraryFormat =
                contains(line, ".dll") || contains(line, ".exe") ? WINDOWS_LIBRARY_FORMAT : LINUX_LIBRARY_FORMAT;
            std::string path;
            if (readLibraryPath(line, libraryFormat, path)) summary.executablePath = path;
            sectionStart = false;
        } else if (section == LIBRARIES) {
            // The section has no end marker: it runs until both facts are known.
            if (!problematicModule.empty() && summary.faultModulePath.empty() &&
                contains(line, problematicModule.c_str())) {
                std::string path;
                if (readLibraryPath(line, libraryFormat, path)) {
                    summary.faultModulePath = path;
                    summary.faultModuleVersion = dumpproc_moduleVersionText(path);
                }
            }
            // Until a version is found, each further line naming an agent library is tried, and
            // continue keeps the section open. With the version known, the section ends once the
            // fault module is known too; if the frame named no module, it runs to the end of the
            // report.
            if (summary.agentVersion.empty()) {
                if (!contains(line, "agentcore") && !contains(line, "agentjava")) continue;
                std::string path;
                if (readLibraryPath(line, libraryFormat, path)) summary.agentVersion = dumpproc_moduleVersionText(path);
                if (summary.agentVersion.empty()) continue;
            }
            if (!summary.faultModulePath.empty()) section = NONE;
        }
    }
    // An unknown fault module counts as relevant. Otherwise the module or the text of the faulting
    // thread must pass the agent check.
    summary.appearsVemorRelevant = summary.faultModulePath.empty() || dumpproc_isAgentModule(summary.faultModulePath) ||
                                   dumpproc_isAgentModule(summary.faultThread);
    finish(summary, lines.count());
}

void dumpproc_parseJavacoreStream(CrashSummary& summary, std::FILE* stream) {
    summary = CrashSummary();
    unsigned long base = 0;
    unsigned long ip = 0;
    // The program counter's register is named by architecture: RIP and EIP are the x86 ones, CTR
    // is a PowerPC register.
    static const char* const IP_TAGS[] = {"2XHREGISTER      RIP:", "2XHREGISTER      EIP:", "2XHREGISTER      CTR:"};
    ReportLines lines(stream);
    while (lines.next()) {
        const char* line = lines.text();
        char text[REPORT_PATH_SIZE];
        unsigned long number = 0;
        if (util::startsWith(line, "1XHEXCPMODULE  Module:")) {
            if (std::sscanf(line, "1XHEXCPMODULE  Module: %4095s", text) == 1) {
                summary.faultModulePath = text;
                summary.faultModuleVersion = dumpproc_moduleVersionText(text);
            }
        } else if (util::startsWith(line, "1XHEXCPMODULE  Module_base_address:")) {
            if (std::sscanf(line, "1XHEXCPMODULE  Module_base_address: %lx", &number) == 1) base = number;
        } else if (util::startsWith(line, "1TISIGINFO")) {
            if (std::sscanf(line, "1TISIGINFO     %4095[^\n]", text) == 1) summary.faultLocation = text;
        } else if (util::startsWith(line, "1XHEXCPCODE    Signal_Number:")) {
            // The number is hexadecimal: "0000000B" is 11, a segmentation fault on Linux. Zero
            // means no signal and leaves the field empty.
            if (std::sscanf(line, "1XHEXCPCODE    Signal_Number: %lx", &number) == 1 && number != 0) {
                const char* name = strsignal(static_cast<int>(number));
                if (name != nullptr) summary.signal = name;
            }
        } else if (util::startsWith(line, "1CICMDLINE")) {
            // Only the command line's first word is kept: "/opt/bin/java -Xmx1g Main" gives
            // "/opt/bin/java".
            if (std::sscanf(line, "1CICMDLINE %4095[^ ]", text) == 1) summary.executablePath = text;
        } else {
            for (const char* tag : IP_TAGS) {
                if (!util::startsWith(line, tag)) continue;
                if (std::sscanf(line + std::strlen(tag), " %lx", &number) == 1) ip = number;
                break;
            }
        }
    }
    // Done after the loop, so the order of the two lines in the report does not matter. Base
    // 0x7f001000 and register 0x7f001a30 in /lib/libx.so give "libx.so+0xa30", which replaces the
    // signal line's text.
    if (base != 0 && ip != 0) {
        char location[REPORT_PATH_SIZE + 32];
        std::snprintf(location, sizeof location, "%s+0x%lx",
                      processgroupid::pgiutil_baseName(summary.faultModulePath.c_str()), ip - base);
        summary.faultLocation = location;
    }
    summary.appearsVemorRelevant = summary.faultModulePath.empty() || dumpproc_isAgentModule(summary.faultModulePath);
    // A dump asked for by a user is no crash. The text is still there to match only when no module
    // offset replaced it above.
    if (util::startsWith(summary.faultLocation.c_str(), "Dump Event \"user\"")) summary.appearsVemorRelevant = false;
    finish(summary, lines.count());
}

// A report that cannot be opened arrives as a null stream: no lines are read, so the empty
// module's "relevant" verdict is withdrawn again by the line count. The javacore reader below
// works alike.
void dumpproc_parseHsErrFile(CrashSummary& summary, const std::string& path) {
    const util::FileStream stream = openReport(path);
    dumpproc_parseHsErrStream(summary, stream.get());
}

void dumpproc_parseJavacoreFile(CrashSummary& summary, const std::string& path) {
    const util::FileStream stream = openReport(path);
    dumpproc_parseJavacoreStream(summary, stream.get());
}

}  // namespace dumpproc
