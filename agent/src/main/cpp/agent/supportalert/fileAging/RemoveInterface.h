// How an aging pass deletes what it selected: a file, or a directory tree.
// Made by the pass's caller for one pass.
#pragma once

#include <string>

namespace agent {
namespace supportalert {
namespace fileAging {

class RemoveInterface {
public:
    // True when the path is gone.
    virtual bool remove(const std::string& path, bool isDirectory) = 0;
    virtual ~RemoveInterface() = default;
};

}  // namespace fileAging
}  // namespace supportalert
}  // namespace agent
