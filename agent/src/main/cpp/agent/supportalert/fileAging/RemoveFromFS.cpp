/*
 * Chooses the kind of deletion by the caller's flag alone, without checking the path, and returns
 * the helper's result unchanged.
 */
#include "agent/supportalert/fileAging/RemoveFromFS.h"

#include "util/Path.h"

namespace agent {
namespace supportalert {
namespace fileAging {

bool RemoveFromFS::remove(const std::string& path, bool isDirectory) {
    return isDirectory ? util::Path::removeRecursive(path) : util::Path::unlink(path);
}

}  // namespace fileAging
}  // namespace supportalert
}  // namespace agent
