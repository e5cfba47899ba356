// Which files explain a crash besides its core, for one technology: the base
// filter collects the log files the process holds open below the configured
// log directory; JavaCrashRelevantFilesFilter and
// VarnishCrashRelevantFilesFilter add their technology's files. Created once
// per run with the DumpContext, which owns it; main thread only. Every call
// reads the file system anew.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dumpproc/capture/ProcessInputRecord.h"

namespace dumpproc {

class ICrashRelevantFilesFilter {
public:
    // record may be null (no process); rootPrefix is put in front of the
    // paths of the process's view that are reported.
    ICrashRelevantFilesFilter(std::unique_ptr<ProcessInputRecord> record, std::string rootPrefix);
    virtual ~ICrashRelevantFilesFilter();
    ICrashRelevantFilesFilter(const ICrashRelevantFilesFilter&) = delete;
    ICrashRelevantFilesFilter& operator=(const ICrashRelevantFilesFilter&) = delete;

    // The default files, the technology's files and, when asked, the log files.
    std::vector<std::string> getCrashRelevantFiles(bool withLogFiles) const;
    virtual std::vector<std::string> getLogFiles() const;
    virtual std::vector<std::string> getDefaultFiles() const;
    virtual std::vector<std::string> getTechnologyFiles() const;
    // The targets of the process's open descriptors that begin with the
    // directory text (a plain prefix comparison).
    virtual std::vector<std::string> getOpenFilesIn(const std::string& directory) const;

    const ProcessInputRecord* record() const { return record_.get(); }
    const std::string& rootPrefix() const { return rootPrefix_; }

protected:
    // getOpenFilesIn of the configured "[general]" "logDir", or nothing.
    std::vector<std::string> openFilesInLogDirectory() const;

private:
    std::unique_ptr<ProcessInputRecord> record_;
    std::string rootPrefix_;
};

}  // namespace dumpproc
