// Module files are whatever a crashed process mapped: the version reader walks
// their program headers and notes and searches "$Id:" within the bytes only.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dumpproc/ModuleVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy so that a read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    for (bool searchId : {false, true}) {
        dumpproc::ModuleVersion version;
        dumpproc::dumpproc_scanModuleVersion(version, bytes.data(), bytes.size(), searchId);
        (void)dumpproc::dumpproc_formatModuleVersion(version);
        if (version.idText.size() > size) __builtin_trap();
    }
    return 0;
}
