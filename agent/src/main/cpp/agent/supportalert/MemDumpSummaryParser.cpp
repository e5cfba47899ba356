/*
 * Turns the JSON text of a memory dump's summary into a MemDumpSummary. The stream is read whole
 * and parsed, and the string members are copied out, so the result does not depend on the JSON
 * tree. A member that is missing or not a string leaves its field empty; once the text has proved
 * to be a JSON object, the agent type alone decides validity.
 */
#include "agent/supportalert/MemDumpSummaryParser.h"

#include <iterator>
#include <memory>
#include <string>

#include "JSONValue.h"
#include "agent/AgentType.h"
#include "protocols/messages/support.pb-c.h"

namespace agent {
namespace supportalert {

namespace {

// The member's text when it is present and a string.
const std::string* stringMember(const JSONObject& object, const char* name) {
    const JSONValue* value = JSON::findChild(&object, name);
    return value != nullptr && value->isString() ? &value->asString() : nullptr;
}

bool writesDumps(const std::string& agentTypeName) {
    AgentType type = AGENT_TYPE_UNKNOWN;
    if (!findAgentType(agentTypeName.c_str(), type)) return false;
    return type == AGENT_TYPE_JAVA || type == AGENT_TYPE_DOTNET || type == AGENT_TYPE_NODEJS || type == AGENT_TYPE_GO;
}

}  // namespace

MemDumpSummary MemDumpSummaryParser::parse(std::istream& input) {
    MemDumpSummary summary;
    if (!input.good()) return summary;
    const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    // JSON::parse takes a C string and would stop at a NUL, so an object followed by a NUL and
    // more bytes would be judged by its first part while description carried the rest.
    if (text.find('\0') != std::string::npos) return summary;
    const std::unique_ptr<JSONValue> root(JSON::parse(text.c_str()));
    if (!root || !root->isObject()) return summary;
    const JSONObject& object = root->asObject();
    // From here fields are filled even when the agent type is refused, so a caller must test valid
    // before using them.
    summary.alertType = PROTOCOLS__MESSAGES__SUPPORT__SUPPORT__ALERT__TYPE__MEMORY_DUMP;
    summary.description = text;
    if (const std::string* agentType = stringMember(object, "agentType")) {
        if (writesDumps(*agentType)) {
            summary.entityType = PROTOCOLS__MESSAGES__SUPPORT__SUPPORT__ENTITY__TYPE__SPECIAL_AGENT;
            summary.valid = true;
        }
    }
    // A string agentVersion wins even when empty; installerVersion counts only when agentVersion
    // is missing or not a string.
    if (const std::string* version = stringMember(object, "agentVersion")) {
        summary.version = *version;
    } else if (const std::string* installer = stringMember(object, "installerVersion")) {
        summary.version = *installer;
    }
    if (const std::string* commandLine = stringMember(object, "commandline")) summary.commandLine = *commandLine;
    if (const std::string* processName = stringMember(object, "PG name")) summary.processName = *processName;
    return summary;
}

}  // namespace supportalert
}  // namespace agent
