#include "agent/configuration/UEMDebugSettings.h"

#include <algorithm>

#include "JSONValue.h"
#include "agent/configuration/JsonMemberReaders.h"

namespace agent {
namespace configuration {

// One switch with its JSON member and its text-form key, in text-form order.
struct UEMDebugSettings::Switch {
    bool UEMDebugSettings::*field;
    const char* jsonName;
    const char* textKey;
};

const UEMDebugSettings::Switch UEMDebugSettings::SWITCHES[] = {
    {&UEMDebugSettings::debugJsAgent_, "debugJavaScriptAgent", "isDebugJavaScriptAgent"},
    {&UEMDebugSettings::debugJsAgentConsole_, "debugJavaScriptAgentConsole", "isDebugJavaScriptAgentConsole"},
    {&UEMDebugSettings::debugJsAgentPostback_, "debugJavaScriptAgentPostback", "isDebugJavaScriptAgentPostback"},
    {&UEMDebugSettings::debugPageEnabledOnBeaconUri_, "debugPageEnabledOnBeaconURI", "isDebugPageEnabledOnBeaconURI"},
    {&UEMDebugSettings::debugWebServerAgent_, "debugAgent", "isDebugWebServerAgent"},
    {&UEMDebugSettings::debugSendEmptyJsAgent_, "debugSendEmptyJavaScriptAgent", "isDebugSendEmptyJavaScriptAgent"},
};

namespace {

const char CLIENT_IP_FILTER[] = "clientIpFilter";
const char SESSION_ID_FILTER[] = "sessionIdFilter";

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

void appendList(std::string& out, const char* key, const std::vector<std::string>& list) {
    if (list.empty()) return;
    out += '|';
    out += key;
    out += '=';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ',';
        out += list[i];
    }
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

void UEMDebugSettings::clear() { *this = UEMDebugSettings(); }

void UEMDebugSettings::readJson(const JSONValue* uemConfiguration) {
    clear();
    if (uemConfiguration == nullptr || !uemConfiguration->isObject()) return;
    const JSONValue* state = uemConfiguration->child("uemDebuggingState");
    if (state == nullptr || !state->isObject()) return;
    clientIpFilter_ = getJsonStringList(state, CLIENT_IP_FILTER);
    sessionIdFilter_ = getJsonStringList(state, SESSION_ID_FILTER);
    for (const Switch& entry : SWITCHES) this->*entry.field = getJsonBool(state, false, entry.jsonName);
}

std::string UEMDebugSettings::toString() const {
    std::string out;
    appendList(out, CLIENT_IP_FILTER, clientIpFilter_);
    appendList(out, SESSION_ID_FILTER, sessionIdFilter_);
    for (const Switch& entry : SWITCHES) {
        if (!(this->*entry.field)) continue;
        out += '|';
        out += entry.textKey;
        out += "=true";
    }
    return out;
}

void UEMDebugSettings::parse(const std::string& text) {
    clear();
    for (const std::string& piece : split(text, '|')) {
        const std::vector<std::string> nameValue = split(piece, '=');
        if (nameValue.size() != 2 || nameValue[0].empty() || nameValue[1].empty()) continue;
        const std::string& name = nameValue[0];
        const std::string& value = nameValue[1];
        if (name == CLIENT_IP_FILTER || name == SESSION_ID_FILTER) {
            std::vector<std::string>& list = name == CLIENT_IP_FILTER ? clientIpFilter_ : sessionIdFilter_;
            for (std::string& part : split(value, ',')) list.push_back(std::move(part));
            continue;
        }
        for (const Switch& entry : SWITCHES) {
            if (name == entry.textKey) this->*entry.field = value == "true";
        }
    }
}

bool UEMDebugSettings::matchesRequest(const std::string& clientIp, const std::string& sessionId) const {
    if (clientIpFilter_.empty() && sessionIdFilter_.empty()) return true;
    return contains(clientIpFilter_, clientIp) || contains(sessionIdFilter_, sessionId);
}

std::string UEMDebugSettings::getJsAgentDebugOptions() const {
    if (debugSendEmptyJsAgent_) return std::string();
    if (debugJsAgentConsole_) {
        return debugJsAgentPostback_ ? "qv_dbg_console=true; qv_dbg_post_url=QVMON" : "qv_dbg_console=true";
    }
    return debugJsAgentPostback_ ? "qv_dbg_post_url=QVMON" : std::string();
}

bool UEMDebugSettings::operator==(const UEMDebugSettings& other) const {
    if (clientIpFilter_ != other.clientIpFilter_ || sessionIdFilter_ != other.sessionIdFilter_) return false;
    for (const Switch& entry : SWITCHES) {
        if (this->*entry.field != other.*entry.field) return false;
    }
    return true;
}

}  // namespace configuration
}  // namespace agent
