// One file-backed mapping of a process, from a core's file list or from its
// memory map. A plain value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dumpproc {

struct MappedModule {
    uint64_t start = 0;
    uint64_t end = 0;
    // File offset of the mapping in 4096-byte pages.
    uint64_t pageOffset = 0;
    // As the process sees it; may end in " (deleted)".
    std::string path;
};

// The main module when no core names the entry point: the first mapping (the
// executable is mapped first), or null.
inline const MappedModule* dumpproc_firstModule(const std::vector<MappedModule>& list) {
    return list.empty() ? nullptr : &list.front();
}

}  // namespace dumpproc
