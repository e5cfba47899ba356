// The bytes of the regular files in a directory tree, links not followed.
// Any thread (with a filesystem of its own).
#pragma once

#include <cstdint>

#include "agent/filesystem/FilesystemInterface.h"

namespace agent {
namespace supportalert {

// Walks without recursion. A directory below the top that cannot be listed
// counts 0; the top one's failure throws util::AprException.
std::uint64_t directoryTreeSize(const filesystem::path_type& directory, filesystem::FilesystemInterface& files);

}  // namespace supportalert
}  // namespace agent
