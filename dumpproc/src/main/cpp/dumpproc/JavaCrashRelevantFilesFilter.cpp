#include "dumpproc/JavaCrashRelevantFilesFilter.h"

#include <cstdio>

#include "dumpproc/CrashRelevantFiles.h"

namespace dumpproc {

namespace {

const char* const REPORT_MARKERS[] = {"hs_err_pid", "hs_error", "javacore"};

}  // namespace

bool JavaCrashRelevantFilesFilter::isCrashReportFile(const std::string& path) {
    for (const char* marker : REPORT_MARKERS) {
        if (path.find(marker) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> JavaCrashRelevantFilesFilter::getLogFiles() const {
    std::vector<std::string> files = openFilesInLogDirectory();
    if (record() == nullptr) return files;
    // The reports are looked up through the process's own view: its working
    // directory link and its root's /tmp.
    int pid = record()->facts().pid;
    char cwd[64];
    char tmp[64];
    std::snprintf(cwd, sizeof cwd, "/proc/%i/cwd", pid);
    std::snprintf(tmp, sizeof tmp, "/proc/%i/root/tmp", pid);
    const std::pair<std::string, std::string> places[] = {{cwd, record()->facts().workDir}, {tmp, "/tmp"}};
    for (const auto& place : places) {
        for (const std::string& listed : dumpproc_listDirectory(place.first, true)) {
            std::string path = place.second + listed.substr(place.first.size());
            if (isCrashReportFile(path)) files.push_back(rootPrefix() + path);
        }
    }
    return files;
}

}  // namespace dumpproc
