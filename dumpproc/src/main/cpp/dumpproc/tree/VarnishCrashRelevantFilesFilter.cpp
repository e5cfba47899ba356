#include "dumpproc/tree/VarnishCrashRelevantFilesFilter.h"

#include "dumpproc/base/DumpPaths.h"
#include "processgroupid/PgiUtil.h"

namespace dumpproc {

std::vector<std::string> VarnishCrashRelevantFilesFilter::getTechnologyFiles() const {
    if (record() == nullptr) return {};
    const char* file = processgroupid::pgiutil_lookupPair(record()->argumentList(), "-f");
    if (file == nullptr || file[0] == '\0') return {};
    // A relative name counts from the working directory of Varnish itself.
    const std::string& workDir = record()->facts().workDir;
    std::string path = dumpproc_joinPath(file, workDir.empty() ? "/" : workDir);
    return {rootPrefix() + path};
}

}  // namespace dumpproc
