// The server's standalone configuration response as bytes: unpacked, turned
// into the settings text and parsed by the process-group library, never a
// crash. The text is "[general]" and then one "name value" line per property,
// in the response's order: every line is one property whole (none split,
// joined or opening a section), and a property of plain printable text with a
// name without blanks is never left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "StandaloneAgentGroupId.h"
#include "processgroupid/AgentProcessConfiguration.h"
#include "protocols/messages/configuration.pb-c.h"

namespace {

using Response = Protocols__Messages__Configuration__StandaloneConfigurationResponse;

std::string textOf(const Protocols__Dispatching__String* text) {
    if (text == nullptr || !text->has_value) return std::string();
    return std::string(reinterpret_cast<const char*>(text->value.data), text->value.len);
}

bool isPlain(const std::string& text, bool name) {
    if (text.empty() || (name && text[0] == '[')) return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7e || (name && c == ' ')) return false;
    }
    return true;
}

void checkLines(const Response* response, const std::string& text) {
    if (text.empty()) return;
    if (text.compare(0, 10, "[general]\n") != 0 || text.back() != '\n') std::abort();
    std::size_t at = 10;
    std::size_t next = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        // The line is the next property that was written; the ones skipped
        // on the way could not have been plain.
        for (;; ++next) {
            if (next == response->n_generalprocessagentproperties) std::abort();
            const auto* property = response->generalprocessagentproperties[next];
            const std::string name = textOf(property->name), value = textOf(property->value);
            // A name with a blank would read back as another pair.
            if (name.find(' ') == std::string::npos && line == name + " " + value) break;
            if (isPlain(name, true) && isPlain(value, false)) std::abort();
        }
        ++next;
    }
    for (; next < response->n_generalprocessagentproperties; ++next) {
        const auto* property = response->generalprocessagentproperties[next];
        if (isPlain(textOf(property->name), true) && isPlain(textOf(property->value), false)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Response* response =
        protocols__messages__configuration__standalone_configuration_response__unpack(nullptr, size, data);
    if (response == nullptr) return 0;
    const std::string text = buildStandaloneSettingsText(response);
    checkLines(response, text);
    protocols__messages__configuration__standalone_configuration_response__free_unpacked(response, nullptr);
    processgroupid::ProcessGroupIdSettings* settings = processgroupid::processgroupid_parseSettings(text.c_str());
    processgroupid::processgroupid_freeSettings(settings);
    return 0;
}
