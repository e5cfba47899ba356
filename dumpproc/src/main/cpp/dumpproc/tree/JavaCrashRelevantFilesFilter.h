// The crash-relevant files of a Java virtual machine: its open log files and
// the crash reports (hs_err, javacore) in its working directory and in /tmp,
// listed by a child with the user's rights (the call waits for it, 10 s at
// most). Owned like its base; main thread only.
#pragma once

#include "dumpproc/tree/ICrashRelevantFilesFilter.h"

namespace dumpproc {

class JavaCrashRelevantFilesFilter : public ICrashRelevantFilesFilter {
public:
    using ICrashRelevantFilesFilter::ICrashRelevantFilesFilter;

    std::vector<std::string> getLogFiles() const override;
    static bool isCrashReportFile(const std::string& path);
};

}  // namespace dumpproc
