#include "dumpproc/summary/SummaryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "dumpproc/base/AgentIdentity.h"
#include "dumpproc/base/DumpLog.h"
#include "dumpproc/base/DumpPaths.h"
#include "dumpproc/base/RunFile.h"
#include "util/FileDescriptor.h"

namespace dumpproc {

namespace {

const char SUMMARY_FILE[] = "summary.txt";

// A summary's text is gathered whole before it is written: in a directory
// its bytes come from the run's budget, so it is written whole or not at all.
// Into the directory's summary file, or to standard output without one.
void emit(const std::string& text, const char* directory) {
    if (directory == nullptr) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return;
    }
    // Appended to, never through a symbolic link; all its bytes taken from
    // the run's budget before any is written.
    const util::FileDescriptor target(dumpproc_openDirectoryOf(std::string(directory) + "/" + SUMMARY_FILE));
    RunFile out(target.get(), SUMMARY_FILE);
    if (target.get() < 0 || !out.open(RunFile::Creation::APPEND, 0666, text.size())) return;
    out.keep();
    (void)out.write(text.data(), text.size());
}

std::string alertTime(const struct tm& startTime) {
    char text[64];
    size_t length = std::strftime(text, sizeof text, "%Y.%m.%d %H:%M:%S UTC", &startTime);
    return std::string(text, length);
}

// Values come from the crashed process: none may begin a line of its own.
void line(std::string& text, const char* key, const std::string& value) {
    text.append(key).append(": ").append(dumpproc_escapeControl(value)).append("\n");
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
void writeFields(std::string& text, const CrashSummary& summary, const SummaryField (&fields)[N]) {
    for (const SummaryField& field : fields) {
        const std::string& value = summary.*field.text;
        if (!field.optional || !value.empty()) line(text, field.key, value);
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
    std::string text;
    line(text, "support alert time", alertTime(startTime));
    writeFields(text, summary, ALERT_HEAD);
    const std::string& installerVersion = dumpproc_getInstallerVersion();
    line(text, "installerVersion", installerVersion.empty() ? dumpproc_buildVersionText() : installerVersion);
    writeFields(text, summary, ALERT_TAIL);
    for (const std::string& extra : summaryLines) text.append(dumpproc_escapeControl(extra)).append("\n");
    line(text, "appearsVemorRelevant", summary.appearsVemorRelevant ? "true" : "false");
    if (directory != nullptr) {
        // The summary counts with what it holds so far.
        uint64_t total = dumpproc_directorySize(directory);
        if (total != 0) total += text.size();
        if (total != 0) line(text, "size", dumpproc_formatSize(static_cast<int64_t>(total)));
    }
    emit(text, directory);
}

void dumpproc_writeCrashReportSummary(const CrashSummary& summary, const char* directory, const struct tm& startTime) {
    const bool inDirectory = directory != nullptr && directory[0] != '\0';
    if (inDirectory) (void)::mkdir(directory, 0777);  // an existing directory is fine
    std::string text;
    line(text, "support alert time", alertTime(startTime));
    writeFields(text, summary, CRASH_REPORT);
    if (summary.lastDumpTimeDiff != 0) line(text, "lastDumpTimeDiff", std::to_string(summary.lastDumpTimeDiff));
    emit(text, inDirectory ? directory : nullptr);
}

}  // namespace dumpproc
