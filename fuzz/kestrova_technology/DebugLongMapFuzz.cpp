// The runtime configuration's debug text from arbitrary bytes into a flag
// registry: never crashes, and a text that does not parse sets no flag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "JSONValue.h"
#include "technology/ws/config/WebserverDebugMaps.h"
#include "util/FlagRegistry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    util::FlagRegistry flags;
    technology::ws::config::parseDebugLongMap(text, flags, size % 2 == 0);
    const bool anySet = !flags.listIntFlagNames().empty() || !flags.listBoolFlagNames().empty();
    const std::unique_ptr<JSONValue> parsed(JSON::parse(text.c_str()));
    if (anySet && (!parsed || !parsed->isObject() || !parsed->hasChild("longMap"))) std::abort();
    return 0;
}
