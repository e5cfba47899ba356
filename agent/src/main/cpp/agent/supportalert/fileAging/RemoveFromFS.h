// Deletes silently: a directory tree without following links or entering
// another mount, or a single file. Stateless; any thread.
#pragma once

#include "agent/supportalert/fileAging/RemoveInterface.h"

namespace agent {
namespace supportalert {
namespace fileAging {

class RemoveFromFS : public RemoveInterface {
public:
    bool remove(const std::string& path, bool isDirectory) override;
};

}  // namespace fileAging
}  // namespace supportalert
}  // namespace agent
