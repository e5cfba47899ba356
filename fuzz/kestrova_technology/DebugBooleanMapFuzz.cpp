// The webserver debug switches listed from arbitrary bytes: every entry is a
// "debug...Native" name followed by "=true".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "technology/ws/config/WebserverDebugMaps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> switches = technology::ws::config::parseDebugBooleanMap(text);
    const std::string suffix = "Native=true";
    for (const std::string& entry : switches) {
        if (entry.size() < 5 + suffix.size() || entry.compare(0, 5, "debug") != 0) std::abort();
        if (entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0) std::abort();
    }
    return 0;
}
