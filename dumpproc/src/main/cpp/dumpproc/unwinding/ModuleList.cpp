/*
 * Turns maps text into module records and looks modules up in either that list or a core's own.
 * Lookups go through dumpproc_moduleList(), so index, count and address refer to the same choice
 * as long as the same handle and list are passed. Returned pointers refer to elements of the
 * chosen list and last no longer than it does.
 */
#include "dumpproc/unwinding/ModuleList.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "dumpproc/base/DumpPaths.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/privilege/ProcessFiles.h"
#include "dumpproc/unwinding/CoreHandle.h"

namespace dumpproc {

namespace {

// Key of the auxiliary vector entry that carries the program's entry point.
const uint64_t AT_ENTRY_KEY = 9;
const size_t MODULE_MAPS_LINE_LIMIT = 8192;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

MapsLine dumpproc_parseModuleLine(const char* line, MappedModule& module) {
    unsigned long start = 0;
    unsigned long end = 0;
    unsigned long offset = 0;
    int consumed = 0;
    // The permissions, device and inode are matched but not stored. %n does not add to the result,
    // so consumed stays 0 if the line stops before the inode, even with three numbers read.
    if (std::sscanf(line, "%lx-%lx %*c%*c%*c%*c %lx %*x:%*x %*i%n", &start, &end, &offset, &consumed) < 3 ||
        consumed == 0) {
        return MapsLine::END;
    }
    // Only the ends are trimmed; blanks inside a path are kept.
    const char* rest = line + consumed;
    while (*rest != '\0' && isBlank(*rest)) ++rest;
    size_t length = std::strlen(rest);
    while (length > 0 && isBlank(rest[length - 1])) --length;
    if (length == 0 || rest[0] == '[') return MapsLine::SKIPPED;
    module.start = start;
    module.end = end;
    // The maps file gives the offset in bytes, the module keeps it in units of 4096: 0x3000
    // becomes 3.
    module.pageOffset = offset / 4096;
    module.path.assign(rest, length);
    return MapsLine::MODULE;
}

std::vector<MappedModule> dumpproc_listProcessModules(int globalPid) {
    std::vector<MappedModule> modules;
    const util::FileStream stream = dumpproc_openRegularStream(dumpproc_hostProcPath(globalPid, "maps"));
    if (!stream) return modules;
    FILE* file = stream.get();
    char line[MODULE_MAPS_LINE_LIMIT];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        bool whole = std::strchr(line, '\n') != nullptr;
        MappedModule module;
        MapsLine kind = dumpproc_parseModuleLine(line, module);
        if (!whole) {
            // A path longer than the buffer: the mapping is kept without it.
            int c;
            while ((c = std::fgetc(file)) != EOF && c != '\n') {
            }
            if (kind == MapsLine::MODULE) continue;
        }
        // A line that does not parse ends the reading, and the modules gathered so far are still
        // returned.
        if (kind == MapsLine::END) break;
        if (kind == MapsLine::MODULE) modules.push_back(std::move(module));
    }
    return modules;
}

const std::vector<MappedModule>& dumpproc_moduleList(const CoreHandle* handle, const std::vector<MappedModule>& list) {
    // A handle whose file list is empty is treated like no handle.
    return handle != nullptr && !handle->files().empty() ? handle->files() : list;
}

size_t dumpproc_getModuleCount(const CoreHandle* handle, const std::vector<MappedModule>& list) {
    return dumpproc_moduleList(handle, list).size();
}

const MappedModule* dumpproc_getModule(const CoreHandle* handle, const std::vector<MappedModule>& list, size_t index) {
    const std::vector<MappedModule>& modules = dumpproc_moduleList(handle, list);
    return index < modules.size() ? &modules[index] : nullptr;
}

const MappedModule* dumpproc_findModuleByAddress(const CoreHandle* handle, const std::vector<MappedModule>& list,
                                                 uint64_t address) {
    for (const MappedModule& module : dumpproc_moduleList(handle, list)) {
        // The end is exclusive, so with neighbours 0x1000-0x2000 and 0x2000-0x3000 the address
        // 0x2000 belongs to the second.
        if (module.start <= address && address < module.end) return &module;
    }
    return nullptr;
}

const MappedModule* dumpproc_getMainModule(const CoreHandle* handle, const std::vector<MappedModule>& list) {
    uint64_t entry = 0;
    if (handle != nullptr && handle->getAuxValue(AT_ENTRY_KEY, entry)) {
        // The entry point lies in the executable itself, wherever that stands in the list. The
        // first module is the fallback when the entry is unavailable or no module covers it.
        const MappedModule* module = dumpproc_findModuleByAddress(handle, list, entry);
        if (module != nullptr) return module;
    }
    return dumpproc_firstModule(dumpproc_moduleList(handle, list));
}

}  // namespace dumpproc
