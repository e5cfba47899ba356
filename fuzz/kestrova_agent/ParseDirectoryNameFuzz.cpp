// Reads arbitrary artifact directory names (any entry of a dump or report
// directory, which other processes may write); a name that parses must name
// a time after the epoch, and a builder's own form must parse.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/supportalert/ArtifactDirectoryName.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    apr_time_t time = 0;
    std::uint64_t processId = 0;
    if (agent::supportalert::parseDirectoryName(name, time, processId)) {
        if (time < 0) __builtin_trap();
        const std::string written = agent::supportalert::formatDirectoryTimestamp(time) + "_1";
        apr_time_t again = 0;
        if (!agent::supportalert::parseDirectoryName(written, again, processId)) __builtin_trap();
    }
    return 0;
}
