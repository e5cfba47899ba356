// What the configuration needs of the current process's process-group result:
// the group's name and whether the process is standalone. A plain value.
#pragma once

#include <string>

namespace agent {

struct ProcessGroupFacts {
    std::string groupName;  // at most 100 bytes; empty when unknown
    bool standalone = false;

    // The facts of the current process. Until the process-group library is part
    // of the build this gives no name and not standalone.
    static ProcessGroupFacts forCurrentProcess();
};

}  // namespace agent
