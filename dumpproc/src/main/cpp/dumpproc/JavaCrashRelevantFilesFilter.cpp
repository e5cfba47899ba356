#include "dumpproc/JavaCrashRelevantFilesFilter.h"

#include <string>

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
    // directory link and /tmp below its root, where the process's links stay.
    const std::string process = "/proc/" + std::to_string(record()->facts().pid);
    struct Place {
        std::string root;
        std::string directory;
        std::string shown;
    };
    const Place places[] = {{std::string(), process + "/cwd", record()->facts().workDir},
                            {process + "/root", "/tmp", "/tmp"}};
    for (const Place& place : places) {
        for (const std::string& listed : dumpproc_listDirectory(place.directory, true, place.root)) {
            std::string path = place.shown + listed.substr(place.directory.size());
            if (isCrashReportFile(path)) files.push_back(rootPrefix() + path);
        }
    }
    return files;
}

}  // namespace dumpproc
