// The crash-relevant files of a Varnish cache: its open log files and the
// configuration file named by "-f". Owned like its base; main thread only.
#pragma once

#include "dumpproc/tree/ICrashRelevantFilesFilter.h"

namespace dumpproc {

class VarnishCrashRelevantFilesFilter : public ICrashRelevantFilesFilter {
public:
    using ICrashRelevantFilesFilter::ICrashRelevantFilesFilter;

    std::vector<std::string> getTechnologyFiles() const override;
};

}  // namespace dumpproc
