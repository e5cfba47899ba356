// The browser-agent debug settings' text form as worker processes read it from
// their shared configuration buffer, over arbitrary bytes; what was read must
// survive its own text form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/configuration/UEMDebugSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    agent::configuration::UEMDebugSettings settings;
    settings.parse(text);
    agent::configuration::UEMDebugSettings again;
    again.parse(settings.toString());
    if (again != settings) std::abort();
    settings.matchesRequest("127.0.0.1", "session");
    settings.getJsAgentDebugOptions();
    return 0;
}
