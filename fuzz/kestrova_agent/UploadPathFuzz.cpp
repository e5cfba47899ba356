// Reads arbitrary bytes as the file path of an upload request to the file
// provider: whatever the path ("..", links, long or odd names), a path that
// is served lies inside the log directory.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "../support/ScratchDirectory.h"
#include "agent/module/FileProviderImpl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& directory = fuzzsupport::scratchDirectory();
    const char* bytes = reinterpret_cast<const char*>(data);
    std::string requested(bytes, strnlen(bytes, size));
    if (!requested.empty() && requested[0] != '/') requested = directory + "/" + requested;
    std::string resolved;
    std::string reason;
    if (agent::module::FileProviderImpl::servedPath(requested, directory, resolved, reason)) {
        char real[PATH_MAX];
        if (realpath(directory.c_str(), real) == nullptr) __builtin_trap();
        const std::string inside = std::string(real) + "/";
        if (resolved.compare(0, inside.size(), inside) != 0) __builtin_trap();
        if (resolved.find("/../") != std::string::npos) __builtin_trap();
    }
    return 0;
}
