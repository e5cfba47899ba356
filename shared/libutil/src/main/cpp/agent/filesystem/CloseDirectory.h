// The deleter of shared directory handles: closes an open APR directory and
// ignores the status. Any thread; the handle must not be used afterwards.
#pragma once

#include <apr_file_info.h>

namespace agent {
namespace filesystem {

void closeDirectory(apr_dir_t* directory);

}  // namespace filesystem
}  // namespace agent
