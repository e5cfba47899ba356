/*
 * Wraps one RemoveFromFS call in debug lines and passes its result on unchanged.
 */
#include "agent/LogRemoveFromFS.h"

#include "agent/supportalert/fileAging/RemoveFromFS.h"
#include "util/Log.h"

namespace agent {

bool LogRemoveFromFS::remove(const std::string& path, bool isDirectory) {
    const char* kind = isDirectory ? "directory" : "file";
    KESTROVA_LOGF(log_, util::Log::LOG_DEBUG, "fileaging::oldDirectories: removing %s '%s'", kind, path.c_str());
    supportalert::fileAging::RemoveFromFS remover;
    const bool removed = remover.remove(path, isDirectory);
    // A failure is only logged here; what follows from it is up to the caller, who gets the false.
    if (!removed) {
        KESTROVA_LOGF(log_, util::Log::LOG_DEBUG, "fileaging::oldDirectories: could not remove %s '%s'", kind,
                      path.c_str());
    }
    return removed;
}

}  // namespace agent
