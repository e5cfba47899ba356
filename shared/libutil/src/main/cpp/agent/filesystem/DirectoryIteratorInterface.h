// A listing of one directory through the filesystem interface: the full
// paths of its entries but '.' and '..'. Owned by the caller, who drops it
// before the filesystem; one thread at a time.
#pragma once

#include <boost/optional.hpp>

#include "agent/filesystem/PathType.h"

namespace agent {
namespace filesystem {

class DirectoryIteratorInterface {
public:
    virtual ~DirectoryIteratorInterface() = default;
    // The next entry's full path, or nothing at the end. Throws
    // util::AprException when the directory cannot be read.
    virtual boost::optional<path_type> next() = 0;
};

}  // namespace filesystem
}  // namespace agent
