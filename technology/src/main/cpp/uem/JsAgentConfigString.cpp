/*
 * Builds the configuration string by appending to the caller's text. Each piece brings its own
 * leading '|', so callers choose the order and finish() cuts the one at the front.
 */
#include "uem/JsAgentConfigString.h"

namespace uem {

std::string& JsAgentConfigString::appendRequestIds(std::string& text, std::int32_t requestId, bool hasResponseId,
                                                   std::int32_t responseId) {
    text += "|rid=RID_";
    text += std::to_string(requestId);
    if (hasResponseId) {
        text += "|rpid=";
        text += std::to_string(responseId);
    }
    return text;
}

std::string& JsAgentConfigString::appendReportSettings(std::string& text, const std::string& reportUrl,
                                                       const std::string& agentOptions, const std::string& domain) {
    if (!domain.empty()) {
        text += "|domain=";
        text += domain;
    }
    // The added '|' lets an option at the very start match, as in "reportUrl=/a|x=1", while a
    // longer key that merely ends in reportUrl does not.
    if (("|" + agentOptions).find("|reportUrl=") == std::string::npos) {
        text += "|reportUrl=";
        text += reportUrl;
    }
    if (!agentOptions.empty()) {
        text += "|";
        text += agentOptions;
    }
    return text;
}

std::string& JsAgentConfigString::appendAgentUri(std::string& text, const std::string& agentUri) {
    text += "|agentUri=";
    text += agentUri;
    return text;
}

std::string& JsAgentConfigString::appendBootstrapFlag(std::string& text) {
    text += "|bs=1";
    return text;
}

// An empty text is returned as it is, because substr(1) would throw on it.
std::string JsAgentConfigString::finish(const std::string& text) { return text.empty() ? text : text.substr(1); }

}  // namespace uem
