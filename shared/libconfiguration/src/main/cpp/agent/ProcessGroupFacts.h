// What the configuration needs of the current process's process-group result:
// the group's name and whether the process is standalone. A plain value.
#pragma once

#include <string>

namespace agent {

struct ProcessGroupFacts {
    std::string groupName;  // at most 100 bytes; empty when unknown
    bool standalone = false;

    // The facts of the current process: from its in-process store when the
    // loader left one, else computed by the process-group library.
    static ProcessGroupFacts forCurrentProcess();
};

}  // namespace agent
