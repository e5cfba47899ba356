/*
 * Closes an APR directory handle, accepting null and dropping the close status.
 */
#include "agent/filesystem/CloseDirectory.h"

namespace agent {
namespace filesystem {

void closeDirectory(apr_dir_t* directory) {
    if (directory != nullptr) (void)apr_dir_close(directory);
}

}  // namespace filesystem
}  // namespace agent
