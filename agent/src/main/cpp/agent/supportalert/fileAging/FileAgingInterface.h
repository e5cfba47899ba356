// One aging pass over a directory; see FileAging.
#pragma once

#include <string>

namespace agent {
namespace supportalert {
namespace fileAging {

class RemoveInterface;

class FileAgingInterface {
public:
    virtual void checkDir(const std::string& directory, RemoveInterface& remover) = 0;
    virtual ~FileAgingInterface() = default;
};

}  // namespace fileAging
}  // namespace supportalert
}  // namespace agent
