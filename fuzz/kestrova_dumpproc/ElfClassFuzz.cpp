// The ELF class of any first bytes: 0, 32 or 64, never a read past them.
#include <cstddef>
#include <cstdint>

#include "dumpproc/base/FileOperations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int elfClass = dumpproc::dumpproc_getElfClassOfHeader(data, size);
    if (elfClass != 0 && elfClass != 32 && elfClass != 64) __builtin_trap();
    return 0;
}
