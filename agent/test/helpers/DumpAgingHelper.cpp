// Ages a memory-dump directory whose dumps are all older than a week, with a
// history naming every dump directory in it, and prints the names the
// history keeps, one a line. Argument: the directory. Runs inside the mount
// namespace that the test set up.
#include <dirent.h>

#include <apr_time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/supportalert/SupportAlertManager.h"
#include "agent/supportalert/fileAging/CrashReportAging.h"
#include "agent/supportalert/fileAging/RemoveFromFS.h"
#include "util/FlagRegistry.h"

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::string directory = argv[1];
    util::FlagRegistry flags;
    agent::supportalert::SupportAlertManager manager(nullptr, flags.getBoolFlag("debug", false), directory, directory);
    DIR* handle = opendir(directory.c_str());
    if (handle == nullptr) return 2;
    std::vector<std::string> names;
    while (dirent* entry = readdir(handle)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            manager.addArtifact(name);
            names.push_back(name);
        }
    }
    closedir(handle);
    agent::supportalert::fileAging::RemoveFromFS remover;
    agent::supportalert::fileAging::CrashReportAging aging(
        agent::supportalert::fileAging::CrashReportAging::NO_BYTE_LIMIT, 10, apr_time_now() - 604800000000LL, &manager);
    aging.checkDir(directory, remover);
    for (const std::string& name : names) {
        if (manager.containsArtifact(name)) std::printf("%s\n", name.c_str());
    }
    return 0;
}
