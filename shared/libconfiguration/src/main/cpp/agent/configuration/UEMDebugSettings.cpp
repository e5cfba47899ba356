/*
 * Fills the debug switches and two request filters from the server's JSON or from a pipe-separated
 * text, writes that text, and decides which requests pass the filters. One table ties the switches
 * to their JSON names and text keys, and readJson, toString, parse and operator== all walk it.
 * Special bytes in filter elements are escaped on writing and decoded only after the text has been
 * split. Unreadable elements set a flag that travels in the text too, so a filter emptied by
 * refusals still blocks requests after the copy.
 */
#include "agent/configuration/UEMDebugSettings.h"

#include <algorithm>
#include <cstring>

#include "JSONValue.h"
#include "agent/configuration/JsonMemberReaders.h"

namespace agent {
namespace configuration {

// One switch with its JSON member (none for a switch of the text form only)
// and its text-form key, in text-form order.
struct UEMDebugSettings::Switch {
    bool UEMDebugSettings::*field;
    const char* jsonName;
    const char* textKey;
};

// A switch without a row here would be left out of reading, writing and comparing alike. The last
// row has no JSON name because the flag is computed by readFilter, yet it needs a text key to
// reach the reader of the text form.
const UEMDebugSettings::Switch UEMDebugSettings::SWITCHES[] = {
    {&UEMDebugSettings::debugJsAgent_, "debugJavaScriptAgent", "isDebugJavaScriptAgent"},
    {&UEMDebugSettings::debugJsAgentConsole_, "debugJavaScriptAgentConsole", "isDebugJavaScriptAgentConsole"},
    {&UEMDebugSettings::debugJsAgentPostback_, "debugJavaScriptAgentPostback", "isDebugJavaScriptAgentPostback"},
    {&UEMDebugSettings::debugPageEnabledOnBeaconUri_, "debugPageEnabledOnBeaconURI", "isDebugPageEnabledOnBeaconURI"},
    {&UEMDebugSettings::debugWebServerAgent_, "debugAgent", "isDebugWebServerAgent"},
    {&UEMDebugSettings::debugSendEmptyJsAgent_, "debugSendEmptyJavaScriptAgent", "isDebugSendEmptyJavaScriptAgent"},
    {&UEMDebugSettings::filterElementsRefused_, nullptr, "filterElementsRefused"},
};

namespace {

const char CLIENT_IP_FILTER[] = "clientIpFilter";
const char SESSION_ID_FILTER[] = "sessionIdFilter";

// Gives one part more than there are separators and keeps empty ones: "a,,b" gives "a", "" and
// "b", and an empty text gives one empty part. Empty filter elements survive the text form because
// of this.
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

// The bytes that separate the text form's pieces, the escape itself and the
// zero byte that ends a text in the configuration buffer are written as
// "%XX", so that every filter element the server sends reads back as itself.
const char ESCAPED[] = "%|=,";
const char HEX_DIGITS[] = "0123456789ABCDEF";

void appendEscaped(std::string& out, const std::string& element) {
    for (const char c : element) {
        // strchr also finds the terminating zero of ESCAPED, so the zero byte is tested on its own
        // to keep that rule explicit.
        if (c != '\0' && std::strchr(ESCAPED, c) == nullptr) {
            out += c;
            continue;
        }
        // The high half of the byte comes first: '|' is 0x7C, so it is written as "%7C".
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += HEX_DIGITS[byte >> 4];
        out += HEX_DIGITS[byte & 0xF];
    }
}

int hexValue(char c) {
    // Without the zero test strchr would return the terminator of HEX_DIGITS, and a zero byte
    // would count as the digit 16.
    const char* digit = c != '\0' ? std::strchr(HEX_DIGITS, c) : nullptr;
    return digit != nullptr ? static_cast<int>(digit - HEX_DIGITS) : -1;
}

// False for a '%' without two (upper-case) hex digits behind it.
bool unescape(const std::string& text, std::string& element) {
    element.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            element += text[i];
            continue;
        }
        // Both digits must lie inside the text: in "%7C" index 2 is below size 3, while "%7" fails
        // here. The second digit is looked up only when the first was valid.
        const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
        // The element may be partly filled at this point, so callers must use it only after a true
        // result.
        if (low < 0) return false;
        element += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return true;
}

void appendList(std::string& out, const char* key, const std::vector<std::string>& list) {
    // An empty list writes nothing, whereas a list holding one empty string writes "|key=", which
    // parse reads back as one empty element.
    if (list.empty()) return;
    out += '|';
    out += key;
    out += '=';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ',';
        appendEscaped(out, list[i]);
    }
}

// The string elements of a filter; anything else the server put there is
// refused (and noted, so that the filter cannot widen to every request).
std::vector<std::string> readFilter(const JSONValue* state, const char* name, bool& refused) {
    std::vector<std::string> list = getJsonStringList(state, name);
    const JSONValue* member = state->child(name);
    if (member == nullptr || member->isNull()) return list;
    if (!member->isArray() || member->asArray().size() != list.size()) refused = true;
    return list;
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
    clientIpFilter_ = readFilter(state, CLIENT_IP_FILTER, filterElementsRefused_);
    sessionIdFilter_ = readFilter(state, SESSION_ID_FILTER, filterElementsRefused_);
    for (const Switch& entry : SWITCHES) {
        // Skipping the row without a JSON name also protects the refusal flag that the two
        // readFilter calls may just have set.
        if (entry.jsonName != nullptr) this->*entry.field = getJsonBool(state, false, entry.jsonName);
    }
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
        const std::string::size_type equals = piece.find('=');
        // The empty piece before the leading '|' is dropped here, as is a piece without a name.
        if (equals == std::string::npos || equals == 0) continue;
        const std::string name = piece.substr(0, equals);
        const std::string value = piece.substr(equals + 1);
        if (name == CLIENT_IP_FILTER || name == SESSION_ID_FILTER) {
            // An empty value is one empty element. A piece that cannot be
            // read refuses its elements rather than dropping the filter.
            std::vector<std::string>& list = name == CLIENT_IP_FILTER ? clientIpFilter_ : sessionIdFilter_;
            // toString writes '=' inside an element as "%3D", so a raw one marks a damaged piece
            // and all its elements are refused.
            const bool readable = value.find('=') == std::string::npos;
            std::string element;
            for (const std::string& part : split(value, ',')) {
                // Decoding follows the split, so an escaped comma stays within its element:
                // "a%2Cb" becomes "a,b" and not two elements.
                if (readable && unescape(part, element)) {
                    list.push_back(element);
                } else {
                    filterElementsRefused_ = true;
                }
            }
            continue;
        }
        if (value.empty() || value.find('=') != std::string::npos) continue;
        // An unknown name matches no row and is ignored. Any value but the exact "true" switches
        // the field off, and the last of several pieces with the same name wins.
        for (const Switch& entry : SWITCHES) {
            if (name == entry.textKey) this->*entry.field = value == "true";
        }
    }
}

bool UEMDebugSettings::matchesRequest(const std::string& clientIp, const std::string& sessionId) const {
    // A filter whose elements were all refused lets no request through.
    if (clientIpFilter_.empty() && sessionIdFilter_.empty()) return !filterElementsRefused_;
    return contains(clientIpFilter_, clientIp) || contains(sessionIdFilter_, sessionId);
}

std::string UEMDebugSettings::getJsAgentDebugOptions() const {
    // This switch overrides the other two: no options are given, even when console or postback is
    // on.
    if (debugSendEmptyJsAgent_) return std::string();
    if (debugJsAgentConsole_) {
        return debugJsAgentPostback_ ? "qv_dbg_console=true; qv_dbg_post_url=QVMON" : "qv_dbg_console=true";
    }
    return debugJsAgentPostback_ ? "qv_dbg_post_url=QVMON" : std::string();
}

bool UEMDebugSettings::operator==(const UEMDebugSettings& other) const {
    // The order of the elements counts, so the same addresses listed in another order compare as
    // different.
    if (clientIpFilter_ != other.clientIpFilter_ || sessionIdFilter_ != other.sessionIdFilter_) return false;
    for (const Switch& entry : SWITCHES) {
        if (this->*entry.field != other.*entry.field) return false;
    }
    return true;
}

}  // namespace configuration
}  // namespace agent
