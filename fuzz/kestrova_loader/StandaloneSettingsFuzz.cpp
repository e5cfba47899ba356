// The server's standalone configuration response as bytes: unpacked, turned
// into the settings text and parsed by the process-group library, never a
// crash; the text has the documented shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "StandaloneAgentGroupId.h"
#include "processgroupid/AgentProcessConfiguration.h"
#include "protocols/messages/configuration.pb-c.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Protocols__Messages__Configuration__StandaloneConfigurationResponse* response =
        protocols__messages__configuration__standalone_configuration_response__unpack(nullptr, size, data);
    if (response == nullptr) return 0;
    const std::string text = buildStandaloneSettingsText(response);
    protocols__messages__configuration__standalone_configuration_response__free_unpacked(response, nullptr);
    if (!text.empty() && (text.compare(0, 10, "[general]\n") != 0 || text.back() != '\n')) std::abort();
    processgroupid::ProcessGroupIdSettings* settings = processgroupid::processgroupid_parseSettings(text.c_str());
    processgroupid::processgroupid_freeSettings(settings);
    return 0;
}
