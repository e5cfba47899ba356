#include "dumpproc/summary/SummaryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "dumpproc/base/AgentIdentity.h"
#include "dumpproc/base/DumpLog.h"
#include "dumpproc/base/DumpPaths.h"
#include "dumpproc/base/RunFile.h"
#include "util/FileDescriptor.h"
#include "util/FileStream.h"

namespace dumpproc {

namespace {

const char SUMMARY_FILE[] = "summary.txt";

// A summary's text, gathered before it is written: in a directory its bytes
// come from the run's budget, so it is written whole or not at all.
class SummaryText {
public:
    SummaryText() : file_(::open_memstream(&data_, &size_)) {}
    ~SummaryText() {
        if (file_ != nullptr) std::fclose(file_);
        std::free(data_);
    }
    SummaryText(const SummaryText&) = delete;
    SummaryText& operator=(const SummaryText&) = delete;
    // Null when no memory was left.
    FILE* file() const { return file_; }
    size_t length() {
        std::fflush(file_);
        return size_;
    }
    // Into the directory's summary file, or to standard output without one.
    void emit(const char* directory) {
        if (file_ == nullptr) return;
        const size_t bytes = length();
        if (directory == nullptr) {
            std::fwrite(data_, 1, bytes, stdout);
            std::fflush(stdout);
            return;
        }
        // Appended to, never through a symbolic link; all its bytes taken
        // from the run's budget before any is written.
        const util::FileDescriptor target(dumpproc_openDirectoryOf(std::string(directory) + "/" + SUMMARY_FILE));
        RunFile out(target.get(), SUMMARY_FILE);
        if (target.get() < 0 || !out.open(RunFile::Creation::APPEND, 0666, bytes)) return;
        out.keep();
        (void)out.write(data_, bytes);
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    FILE* file_;
};

std::string alertTime(const struct tm& startTime) {
    char text[64];
    size_t length = std::strftime(text, sizeof text, "%Y.%m.%d %H:%M:%S UTC", &startTime);
    return std::string(text, length);
}

// Values come from the crashed process: none may begin a line of its own.
void line(FILE* file, const char* key, const std::string& value) {
    std::fprintf(file, "%s: %s\n", key, dumpproc_escapeControl(value).c_str());
}

// One text line of a summary form; an optional one only when its text is set.
struct SummaryField {
    const char* key;
    std::string CrashSummary::*text;
    bool optional;
};

const SummaryField ALERT_HEAD[] = {
    {"executablePath", &CrashSummary::executablePath, false},
    {"faultLocation", &CrashSummary::faultLocation, false},
    {"lastAgentFrame", &CrashSummary::lastAgentFrame, true},
    {"faultReason", &CrashSummary::faultReason, true},
    {"faultModulePath", &CrashSummary::faultModulePath, false},
    {"faultModuleVersion", &CrashSummary::faultModuleVersion, false},
    {"agentType", &CrashSummary::agentType, true},
    {"agentVersion", &CrashSummary::agentVersion, true},
};
const SummaryField ALERT_TAIL[] = {
    {"signal", &CrashSummary::signal, true},
    {"topJavaFrame", &CrashSummary::topJavaFrame, true},
};
const SummaryField CRASH_REPORT[] = {
    {"executablePath", &CrashSummary::executablePath, false},
    {"faultLocation", &CrashSummary::faultLocation, true},
    {"faultReason", &CrashSummary::faultReason, true},
    {"faultModulePath", &CrashSummary::faultModulePath, true},
    {"faultModuleVersion", &CrashSummary::faultModuleVersion, true},
    {"faultThread", &CrashSummary::faultThread, true},
    {"signal", &CrashSummary::signal, true},
};

template <size_t N>
void writeFields(FILE* file, const CrashSummary& summary, const SummaryField (&fields)[N]) {
    for (const SummaryField& field : fields) {
        const std::string& value = summary.*field.text;
        if (!field.optional || !value.empty()) line(file, field.key, value);
    }
}

}  // namespace

uint64_t dumpproc_directorySize(const std::string& directory) {
    DIR* stream = ::opendir(directory.c_str());
    if (stream == nullptr) return 0;
    uint64_t total = 0;
    while (struct dirent* entry = ::readdir(stream)) {
        struct stat status;
        std::string path = directory + "/" + entry->d_name;
        if (::stat(path.c_str(), &status) == 0) total += static_cast<uint64_t>(status.st_size);
    }
    ::closedir(stream);
    return total;
}

void dumpproc_writeSummary(const CrashSummary& summary, const char* directory,
                           const std::vector<std::string>& summaryLines, const struct tm& startTime) {
    SummaryText gathered;
    FILE* file = gathered.file();
    if (file == nullptr) return;
    line(file, "support alert time", alertTime(startTime));
    writeFields(file, summary, ALERT_HEAD);
    const std::string& installerVersion = dumpproc_getInstallerVersion();
    line(file, "installerVersion", installerVersion.empty() ? dumpproc_buildVersionText() : installerVersion);
    writeFields(file, summary, ALERT_TAIL);
    for (const std::string& text : summaryLines) std::fprintf(file, "%s\n", dumpproc_escapeControl(text).c_str());
    line(file, "appearsVemorRelevant", summary.appearsVemorRelevant ? "true" : "false");
    if (directory != nullptr) {
        // The summary counts with what it holds so far.
        uint64_t total = dumpproc_directorySize(directory);
        if (total != 0) total += gathered.length();
        if (total != 0) line(file, "size", dumpproc_formatSize(static_cast<int64_t>(total)));
    }
    gathered.emit(directory);
}

void dumpproc_writeCrashReportSummary(const CrashSummary& summary, const char* directory, const struct tm& startTime) {
    const bool inDirectory = directory != nullptr && directory[0] != '\0';
    if (inDirectory) (void)::mkdir(directory, 0777);  // an existing directory is fine
    SummaryText gathered;
    FILE* file = gathered.file();
    if (file == nullptr) return;
    line(file, "support alert time", alertTime(startTime));
    writeFields(file, summary, CRASH_REPORT);
    if (summary.lastDumpTimeDiff != 0) {
        std::fprintf(file, "lastDumpTimeDiff: %li\n", static_cast<long>(summary.lastDumpTimeDiff));
    }
    gathered.emit(inDirectory ? directory : nullptr);
}

}  // namespace dumpproc
