// The core writer on any stream, reduction on: the earlier core file gets the
// input byte for byte, the own copy is the input or a reduced copy that keeps
// its ELF header, and the whole input is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../support/ScratchDirectory.h"
#include "dumpproc/capture/CoreWriter.h"

namespace {

// The scratch directory, with the core pattern file that names "earlier" in it.
const std::string& directory() {
    static const std::string& path = *[] {
        const std::string& made = fuzzsupport::scratchDirectory();
        const std::string pattern = made + "/earlier\n";
        fuzzsupport::scratchFile("pattern", pattern.data(), pattern.size());
        return &made;
    }();
    return path;
}

std::string readAll(const std::string& path) {
    std::string data;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return data;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) data.append(buffer, got);
    std::fclose(in);
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = directory();
    const std::string input = fuzzsupport::scratchFile("input", data, size);
    int fd = ::open(input.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    dumpproc::DumpSizeEstimate estimate;
    estimate.estimatedStackSize = 4096;
    estimate.reducedCoreSize = 0x60000000;
    bool ok = dumpproc::dumpproc_writeCoreStream(dir + "/pattern", fd, "fuzz", ::getpid(), dir, true, {}, -1, nullptr,
                                                 estimate);
    const bool consumed = ::lseek(fd, 0, SEEK_CUR) == static_cast<off_t>(size);
    ::close(fd);
    const std::string original(reinterpret_cast<const char*>(data), size);
    // Both copies go before the checks: the writer makes its own with O_EXCL,
    // so a copy left behind fails every later input.
    const std::string ownPath = dir + "/fuzz_" + std::to_string(::getpid()) + ".core";
    const std::string own = readAll(ownPath);
    const std::string earlier = readAll(dir + "/earlier");
    ::unlink(ownPath.c_str());
    ::unlink((dir + "/earlier").c_str());
    if (!ok || !consumed) __builtin_trap();
    // The earlier file is made only under a root-owned pattern file.
    if (::geteuid() == 0 && earlier != original) __builtin_trap();
    if (own != original && (own.size() > original.size() || own.compare(0, 64, original, 0, 64) != 0)) {
        __builtin_trap();
    }
    return 0;
}
