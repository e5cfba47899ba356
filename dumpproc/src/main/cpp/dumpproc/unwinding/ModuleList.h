// The mapped modules of a crashed process: from its "/proc/<pid>/maps" or, when
// a core handle with a file list is given, from the core. Lookups by index,
// address and entry point over either. Stateless; main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dumpproc/base/MappedModule.h"

namespace dumpproc {

class CoreHandle;

enum class MapsLine { MODULE, SKIPPED, END };

// One maps line: MODULE with the module filled, SKIPPED for a mapping without
// a file (no path, or a bracketed name), END when the three numbers are
// missing.
MapsLine dumpproc_parseModuleLine(const char* line, MappedModule& module);
// The host's "/proc/<globalPid>/maps" as modules in its order; empty when
// unreadable.
std::vector<MappedModule> dumpproc_listProcessModules(int globalPid);

// The core's list when the handle has one, else the given list.
const std::vector<MappedModule>& dumpproc_moduleList(const CoreHandle* handle, const std::vector<MappedModule>& list);
size_t dumpproc_getModuleCount(const CoreHandle* handle, const std::vector<MappedModule>& list);
// Null out of range.
const MappedModule* dumpproc_getModule(const CoreHandle* handle, const std::vector<MappedModule>& list, size_t index);
// The first module with start <= address < end, or null.
const MappedModule* dumpproc_findModuleByAddress(const CoreHandle* handle, const std::vector<MappedModule>& list,
                                                 uint64_t address);
// The module holding the core's entry point (AT_ENTRY), else the first; null
// for an empty list.
const MappedModule* dumpproc_getMainModule(const CoreHandle* handle, const std::vector<MappedModule>& list);

}  // namespace dumpproc
