/*
 * Builds the list of crash-relevant files from three overridable parts, so that a technology's
 * filter replaces just the part it knows about. In this base the default and technology parts are
 * empty, and the log part comes from the descriptor links the process has under /proc.
 */
#include "dumpproc/tree/ICrashRelevantFilesFilter.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "dumpproc/base/FileOperations.h"
#include "dumpproc/settings/DumpSettings.h"

namespace dumpproc {

ICrashRelevantFilesFilter::ICrashRelevantFilesFilter(std::unique_ptr<ProcessInputRecord> record, std::string rootPrefix)
    : record_(std::move(record)), rootPrefix_(std::move(rootPrefix)) {}

ICrashRelevantFilesFilter::~ICrashRelevantFilesFilter() = default;

std::vector<std::string> ICrashRelevantFilesFilter::getCrashRelevantFiles(bool withLogFiles) const {
    std::vector<std::string> files = getDefaultFiles();
    // The parts are joined in a fixed order, and a path reported by two of them appears twice.
    for (std::string& file : getTechnologyFiles()) files.push_back(std::move(file));
    if (withLogFiles) {
        for (std::string& file : getLogFiles()) files.push_back(std::move(file));
    }
    return files;
}

std::vector<std::string> ICrashRelevantFilesFilter::getLogFiles() const { return openFilesInLogDirectory(); }

std::vector<std::string> ICrashRelevantFilesFilter::getDefaultFiles() const { return {}; }

std::vector<std::string> ICrashRelevantFilesFilter::getTechnologyFiles() const { return {}; }

std::vector<std::string> ICrashRelevantFilesFilter::openFilesInLogDirectory() const {
    ConfigText logDir = dumpproc_readConfigString("[general]", "logDir");
    // An empty directory text is a prefix of every path, so without this test all open descriptors
    // would be reported as logs.
    if (!logDir || logDir.get()[0] == '\0') return {};
    return getOpenFilesIn(logDir.get());
}

std::vector<std::string> ICrashRelevantFilesFilter::getOpenFilesIn(const std::string& directory) const {
    std::vector<std::string> files;
    if (!record_) return files;
    // This program's own view of the process: its pid here is the record's.
    char descriptors[64];
    std::snprintf(descriptors, sizeof descriptors, "/proc/%i/fd", record_->facts().pid);
    DIR* stream = ::opendir(descriptors);
    if (stream == nullptr) return files;
    while (struct dirent* entry = ::readdir(stream)) {
        std::string link = std::string(descriptors) + "/" + entry->d_name;
        const std::string text = dumpproc_readLink(link);
        // The "." and ".." entries are directories, not links, and have no target to compare.
        if (text.empty()) continue;
        // With "/var/log" as the directory, "/var/log/a" matches, and so does "/var/logs/a"; a
        // socket's target, such as "socket:[12]", does not.
        if (text.compare(0, directory.size(), directory) == 0) files.push_back(text);
    }
    ::closedir(stream);
    return files;
}

}  // namespace dumpproc
