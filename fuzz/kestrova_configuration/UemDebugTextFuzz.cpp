// The browser-agent debug settings as the server sends them (a UEM
// configuration text, arbitrary bytes) through the text form that worker
// processes read from their shared configuration buffer. Checks: the settings
// read from JSON survive toString and parse exactly; the copy matches the same
// requests (every filter element); a filter the server gave never lets an
// unlisted request through, even when all its elements were refused; and a
// text that was read writes back to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "JSONValue.h"
#include "agent/configuration/UEMDebugSettings.h"

namespace {

using agent::configuration::UEMDebugSettings;

void checkSameRequests(const UEMDebugSettings& original, const UEMDebugSettings& copy) {
    for (const std::string& address : original.getClientIpFilter()) {
        if (!copy.matchesRequest(address, std::string())) std::abort();
    }
    for (const std::string& session : original.getSessionIdFilter()) {
        if (!copy.matchesRequest(std::string(), session)) std::abort();
    }
    const std::vector<std::string> probes = {"", "127.0.0.1", "|", "=", ",", "%", std::string(1, '\0')};
    for (const std::string& probe : probes) {
        if (copy.matchesRequest(probe, probe) != original.matchesRequest(probe, probe)) std::abort();
    }
}

// A filter member that is there and not an empty array narrows the requests.
bool givesFilter(const JSONValue* json) {
    const JSONValue* state = json != nullptr && json->isObject() ? json->child("uemDebuggingState") : nullptr;
    if (state == nullptr || !state->isObject()) return false;
    for (const char* name : {"clientIpFilter", "sessionIdFilter"}) {
        const JSONValue* filter = state->child(name);
        if (filter != nullptr && !filter->isNull() && !(filter->isArray() && filter->asArray().empty())) return true;
    }
    return false;
}

bool lists(const std::vector<std::string>& filter, const std::string& value) {
    for (const std::string& element : filter) {
        if (element == value) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    const std::unique_ptr<JSONValue> json(JSON::parse(input.c_str()));
    UEMDebugSettings fromServer;
    fromServer.readJson(json.get());
    UEMDebugSettings inChild;
    inChild.parse(fromServer.toString());
    if (inChild != fromServer) std::abort();
    checkSameRequests(fromServer, inChild);
    const std::string unlisted = "192.0.2.99";
    if (givesFilter(json.get()) && !lists(inChild.getClientIpFilter(), unlisted) &&
        !lists(inChild.getSessionIdFilter(), unlisted) && inChild.matchesRequest(unlisted, unlisted)) {
        std::abort();
    }

    UEMDebugSettings fromText;
    fromText.parse(input);
    UEMDebugSettings again;
    again.parse(fromText.toString());
    if (again != fromText) std::abort();
    checkSameRequests(fromText, again);
    fromText.getJsAgentDebugOptions();
    return 0;
}
