// The storage file may be damaged or written by hand: any content must be read
// (or refused with a log line) and written back as a file that reads again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "../support/ScratchDirectory.h"
#include "dumpproc/settings/Storage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::scratchFile("storage.conf", data, size);
    uint64_t group = size >= 8 ? *reinterpret_cast<const uint64_t*>(data) : size;
    uid_t person = size >= 12 ? *reinterpret_cast<const uint32_t*>(data + 8) : 0;
    (void)dumpproc::dumpproc_isRecentDumpAt(path, person, group, true, nullptr, 1700000000);
    {
        dumpproc::Storage again(path);
        const uint64_t last = again.getLastRun(person, group);
        if (last != 1700000000 && last + 1800 <= 1700000000) __builtin_trap();
    }
    ::unlink(path.c_str());
    return 0;
}
