// Deletes as RemoveFromFS does and, with a log, writes a debug line before
// each removal and one for each removal that failed. Made for one aging pass.
#pragma once

#include "agent/supportalert/fileAging/RemoveInterface.h"

namespace util {
class Log;
}

namespace agent {

class LogRemoveFromFS : public supportalert::fileAging::RemoveInterface {
public:
    explicit LogRemoveFromFS(util::Log* log) : log_(log) {}
    bool remove(const std::string& path, bool isDirectory) override;

private:
    util::Log* log_;
};

}  // namespace agent
