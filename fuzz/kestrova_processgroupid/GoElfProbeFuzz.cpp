// The Go probe reads executables named by other processes: any bytes, as a
// file, must give an answer without reading past the window or the table.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "processgroupid/ExecutableProbes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static char path[] = "/tmp/kestrova-go-probe-fuzz-XXXXXX";
    static int fd = mkstemp(path);
    if (fd < 0) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    processgroupid::processgroupid_isGoExecutable(path);
    processgroupid::processgroupid_isNginxExecutable(path);
    return 0;
}
