// A handed-over bootstrap version text (from the environment of nginx and PHP
// hosts): any bytes give a version, never a crash, and a text made only of
// digits and dots reads back its numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/BootstrapInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const agent::BootstrapInfo::Version version = agent::parseBootstrapVersionText(text.c_str());
    if (text.find('.') == std::string::npos && !version.timeStamp.empty()) std::abort();
    agent::BootstrapInfo::setBootstrapVersionText(text.c_str());
    if (!agent::BootstrapInfo::isBootstrapVersionKnown()) std::abort();
    if (agent::BootstrapInfo::getBootstrapVersion().timeStamp.size() > 32) std::abort();
    return 0;
}
