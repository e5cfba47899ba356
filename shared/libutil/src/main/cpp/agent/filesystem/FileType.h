// The kinds of file-system objects the filesystem interface reports, in the
// order of APR's apr_filetype_e.
#pragma once

#include <apr_file_info.h>

namespace agent {
namespace filesystem {

enum file_type {
    no_file = 0,
    regular_file = 1,
    directory_file = 2,
    symlink_file = 3,
    block_file = 4,
    character_file = 5,
    fifo_file = 6,
    socket_file = 7,
    type_unknown = 8
};

// Throws util::BaseException with an empty message for a type outside the table.
file_type convertFileType(apr_filetype_e type);

}  // namespace filesystem
}  // namespace agent
