// An open input file of the filesystem interface; owned by the caller, one
// thread at a time.
#pragma once

#include <istream>

namespace agent {
namespace filesystem {

class FileInterface {
public:
    virtual ~FileInterface() = default;
    // The file's stream; in the failed state when the file could not be opened.
    virtual std::istream& stream() = 0;
};

}  // namespace filesystem
}  // namespace agent
