#include "uem/JsAgentTag.h"

#include "uem/JsAgentConfigString.h"
#include "uem/JsAgentStore.h"
#include "uem/TextHelpers.h"

namespace uem {

namespace {

const char plainElementStart[] = "<script type=\"text/javascript\">";
const char openElementStart[] = "<script type=\"text/javascript\"";
const char srcAttributeStart[] = " src=\"";
const char configAttributeStart[] = " data-qvconfig=\"";
const char valueStart[] = "=\"";
const char valueEnd[] = "\"";
const char startTagEnd[] = ">";
const char elementEnd[] = "</script>";

}  // namespace

bool isTagAttributeName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == ':' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string JsAgentTag::buildElementConfig() const {
    std::string text;
    JsAgentConfigString::appendRequestIds(text, requestId, hasResponseId, responseId);
    JsAgentConfigString::appendReportSettings(text, reportUrl, agentOptions, domain);
    JsAgentConfigString::appendAgentUri(text, agentUrl);
    return JsAgentConfigString::finish(text);
}

std::string JsAgentTag::render() const {
    const std::int32_t form = injectionStrategy == INLINE || injectionStrategy == DUAL ? injectionStrategy : EXTERNAL;
    auto configured = [this](const char* key) {
        return tagAttributes != nullptr && tagAttributes->count(key) != 0;
    };
    std::string html;
    if (form == DUAL) html += renderInitScript();
    html += openElementStart;
    if (form != INLINE && !configured("src")) {
        html += srcAttributeStart;
        html += escapeHtmlAttribute(agentUrl);
        html += valueEnd;
    }
    if (form != DUAL && !configured("data-qvconfig")) {
        html += configAttributeStart;
        html += escapeHtmlAttribute(buildElementConfig());
        html += valueEnd;
    }
    if (tagAttributes != nullptr) {
        for (const auto& attribute : *tagAttributes) {
            if (!isTagAttributeName(attribute.first)) continue;
            html += ' ';
            html += attribute.first;
            if (attribute.second.empty()) continue;
            html += valueStart;
            html += escapeHtmlAttribute(attribute.second);
            html += valueEnd;
        }
    }
    html += startTagEnd;
    if (form == INLINE && !emptyAgent && store != nullptr) {
        html += *store->getAgent(jsAgentVersion, featureHash, prependJsAgentCore, debugAgent, false);
    }
    html += elementEnd;
    return html;
}

std::string JsAgentTag::renderInitScript() const {
    std::string html = plainElementStart;
    if (!emptyAgent) html += buildInitCode();
    html += elementEnd;
    return html;
}

std::string JsAgentTag::buildInitCode() const {
    if (store == nullptr) return std::string();
    std::string code = *store->getAgent(jsAgentVersion, initFeatureHash, false, debugAgent, false);
    replaceAll(code, "#AUTO#", "1");
    replaceAll(code, "#DOMAIN#", escapeScriptString(domain));
    replaceAll(code, "#REQUEST_ID#", std::to_string(requestId));
    if (hasResponseId) replaceAll(code, "#RESPONSE_ID#", std::to_string(responseId));
    std::string config;
    JsAgentConfigString::appendReportSettings(config, reportUrl, agentOptions, domain);
    JsAgentConfigString::appendAgentUri(config, agentUrl);
    replaceAll(code, "#CONFIGSTRING#", escapeScriptString(JsAgentConfigString::finish(config)));
    return code;
}

}  // namespace uem
