#include "dumpproc/tree/JavaCrashRelevantFilesFilter.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/base/RunFile.h"
#include "dumpproc/privilege/DroppedChild.h"
#include "dumpproc/privilege/ProcessFiles.h"
#include "dumpproc/tree/CrashRelevantFiles.h"
#include "util/FileDescriptor.h"

namespace dumpproc {

namespace {

const char* const REPORT_MARKERS[] = {"hs_err_pid", "hs_error", "javacore"};
const int LISTING_DEADLINE = 10;

std::string descriptorPath(const util::FileDescriptor& fd) { return "/proc/self/fd/" + std::to_string(fd.get()); }

// The entries (no subdirectories) of the process's working directory and of
// "/tmp" below its root, as the process names them. Both places are the
// user's: root opens only the kernel's links to them, and a child with the
// user's rights lists them (where a user's link or mount leads is its own).
std::vector<std::string> listReportPlaces(int pid, const std::string& workDir) {
    const std::string process = "/proc/" + std::to_string(pid);
    const util::FileDescriptor cwd(::open((process + "/cwd").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const util::FileDescriptor root(::open((process + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    auto list = [&]() {
        std::vector<std::string> paths;
        if (cwd.get() >= 0) {
            const std::string directory = descriptorPath(cwd);
            for (const std::string& listed : dumpproc_listDirectory(directory, true)) {
                paths.push_back(workDir + listed.substr(directory.size()));
            }
        }
        if (root.get() >= 0) {
            for (std::string& listed : dumpproc_listDirectory("/tmp", true, descriptorPath(root))) {
                paths.push_back(std::move(listed));
            }
        }
        return paths;
    };
    // Without root there are no rights to give up.
    if (::geteuid() != 0) return list();
    std::string output;
    const bool done = dumpproc_runDropped(
        dumpproc_droppedIdentity(dumpproc_getProcessFileIdentity()), LISTING_DEADLINE, {cwd.get(), root.get()},
        [&](int out) {
            std::string texts;
            for (const std::string& path : list()) texts += path + '\0';
            return dumpproc_sendAll(out, texts.data(), texts.size());
        },
        output);
    std::vector<std::string> paths;
    if (!done) {
        DUMPPROC_LOG(LOG_WARNING, COMPONENT_GENERAL, "Listing the crash reports failed in its child");
        return paths;
    }
    // Only whole texts, each ended by its NUL.
    for (size_t at = 0, end; (end = output.find('\0', at)) != std::string::npos; at = end + 1) {
        paths.push_back(output.substr(at, end - at));
    }
    return paths;
}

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
    for (const std::string& path : listReportPlaces(record()->facts().pid, record()->facts().workDir)) {
        if (isCrashReportFile(path)) files.push_back(rootPrefix() + path);
    }
    return files;
}

}  // namespace dumpproc
