/*
 * Renders the script element that brings the browser agent into a page. The external form refers
 * to the agent by URL and carries the configuration in an attribute; the inline form puts the
 * agent's code into the element; the dual form puts an init script before an external element.
 * External elements are assembled from parts kept per thread, with only the request ids written
 * anew, while the other two are built in full each time. Code for the inline and init scripts
 * comes from the store.
 */
#include "uem/JsAgentTag.h"

#include <charconv>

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

// Letters, digits, '_', ':' and '-' only, compared as ASCII and so independent of the locale. A
// name with a space, quote, '=' or '>' would change the structure of the tag it is written into.
bool isTagAttributeName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == ':' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// For request 7 and response 9 without a domain this gives
// "rid=RID_7|rpid=9|reportUrl=...|agentUri=...". makeExternalParts() and render() produce the same
// text in pieces, so a change to the order or the keys has to be made there too.
std::string JsAgentTag::buildElementConfig() const {
    std::string text;
    JsAgentConfigString::appendRequestIds(text, requestId, hasResponseId, responseId);
    JsAgentConfigString::appendReportSettings(text, reportUrl, agentOptions, domain);
    JsAgentConfigString::appendAgentUri(text, agentUrl);
    return JsAgentConfigString::finish(text);
}

// The external form around its request ids, kept per thread for the values
// it was made of: every request of one configuration and host renders the
// same text but for the ids, so the escaping and the attributes are done once.
struct JsAgentTag::ExternalParts {
    // Copies, not references: the parts stay with the thread after the tag they were made from is
    // gone.
    std::string agentUrl;
    std::map<std::string, std::string> tagAttributes;
    std::string domain;
    std::string reportUrl;
    std::string agentOptions;
    bool made = false;
    // Up to the ids in the configuration attribute (the whole element when
    // the attributes configure that attribute themselves), and after them.
    std::string head;
    std::string tail;
    bool withIds = false;

    // Every value that goes into the head or the tail has to be compared here, or a tag would be
    // rendered with another one's text. A null attribute map counts as an empty one, just as
    // makeExternalParts() stores it.
    bool isFor(const JsAgentTag& tag) const {
        static const std::map<std::string, std::string> none;
        return made && agentUrl == tag.agentUrl && domain == tag.domain && reportUrl == tag.reportUrl &&
               agentOptions == tag.agentOptions &&
               tagAttributes == (tag.tagAttributes != nullptr ? *tag.tagAttributes : none);
    }
};

void JsAgentTag::appendTagAttributes(std::string& html) const {
    if (tagAttributes == nullptr) return;
    for (const auto& attribute : *tagAttributes) {
        // An unusable name is skipped with its value; the other attributes are still written.
        if (!isTagAttributeName(attribute.first)) continue;
        html += ' ';
        html += attribute.first;
        // An attribute without a value is written as its bare name, as in " async".
        if (attribute.second.empty()) continue;
        html += valueStart;
        html += escapeHtmlAttribute(attribute.second);
        html += valueEnd;
    }
}

void JsAgentTag::makeExternalParts(ExternalParts& parts) const {
    // Stays false until the last line, so that an exception on the way cannot leave half-made
    // parts that isFor() would accept.
    parts.made = false;
    parts.agentUrl = agentUrl;
    parts.tagAttributes = tagAttributes != nullptr ? *tagAttributes : std::map<std::string, std::string>();
    parts.domain = domain;
    parts.reportUrl = reportUrl;
    parts.agentOptions = agentOptions;
    auto configured = [this](const char* key) { return tagAttributes != nullptr && tagAttributes->count(key) != 0; };
    std::string html = openElementStart;
    // A configured attribute of the same name takes the place of the generated one; writing both
    // would repeat the attribute in one tag.
    if (!configured("src")) {
        html += srcAttributeStart;
        html += escapeHtmlAttribute(agentUrl);
        html += valueEnd;
    }
    parts.withIds = !configured("data-qvconfig");
    if (parts.withIds) {
        html += configAttributeStart;
        parts.head = std::move(html);
        // The configuration string but its ids (digits, '-', '|' and '='
        // need no escaping); the ids come first, so finish() drops none of it.
        std::string settings;
        JsAgentConfigString::appendReportSettings(settings, reportUrl, agentOptions, domain);
        JsAgentConfigString::appendAgentUri(settings, agentUrl);
        // Also gives `html` a defined value again after the move above; from here on it collects
        // the tail.
        html = escapeHtmlAttribute(settings);
        html += valueEnd;
    }
    appendTagAttributes(html);
    html += startTagEnd;
    html += elementEnd;
    if (parts.withIds) {
        parts.tail = std::move(html);
    } else {
        parts.head = std::move(html);
        parts.tail.clear();
    }
    parts.made = true;
}

std::string JsAgentTag::render() const {
    std::string html;
    render(html);
    return html;
}

void JsAgentTag::render(std::string& html) const {
    html.clear();
    // Any value other than INLINE and DUAL is treated as EXTERNAL.
    const std::int32_t form = injectionStrategy == INLINE || injectionStrategy == DUAL ? injectionStrategy : EXTERNAL;
    if (form == EXTERNAL) {
        // One set per thread needs no lock. A thread that alternates between differing tags makes
        // the parts anew at each change.
        static thread_local ExternalParts parts;
        if (!parts.isFor(*this)) makeExternalParts(parts);
        if (!parts.withIds) {
            html = parts.head;
            return;
        }
        // The ids as JsAgentConfigString::appendRequestIds writes them, but
        // their leading '|' (finish() drops it), without a string per number.
        static const char requestIdStart[] = "rid=RID_";
        static const char responseIdStart[] = "|rpid=";
        // The longest 32-bit number, "-2147483648", has 11 characters, so the conversion cannot
        // run out of room.
        char request[16];
        char response[16];
        const char* requestEnd = std::to_chars(request, request + sizeof(request), requestId).ptr;
        const char* responseEnd = std::to_chars(response, response + sizeof(response), responseId).ptr;
        // The 48 covers the ids at their longest: 8 + 11 for the request and 6 + 11 for the
        // response make 36.
        html.reserve(parts.head.size() + 48 + parts.tail.size());
        html += parts.head;
        html.append(requestIdStart, sizeof(requestIdStart) - 1)
            .append(request, static_cast<std::size_t>(requestEnd - request));
        if (hasResponseId) {
            html.append(responseIdStart, sizeof(responseIdStart) - 1)
                .append(response, static_cast<std::size_t>(responseEnd - response));
        }
        html += parts.tail;
        return;
    }
    auto configured = [this](const char* key) { return tagAttributes != nullptr && tagAttributes->count(key) != 0; };
    if (form == DUAL) html += renderInitScript();
    html += openElementStart;
    if (form != INLINE && !configured("src")) {
        html += srcAttributeStart;
        html += escapeHtmlAttribute(agentUrl);
        html += valueEnd;
    }
    // The dual form has no configuration attribute, because its init script carries the settings
    // and ids in its code.
    if (form != DUAL && !configured("data-qvconfig")) {
        html += configAttributeStart;
        html += escapeHtmlAttribute(buildElementConfig());
        html += valueEnd;
    }
    appendTagAttributes(html);
    html += startTagEnd;
    // With an empty agent or no store the element is still written, with nothing inside.
    if (form == INLINE && !emptyAgent && store != nullptr) {
        // Asks for the uncompressed form, as the code becomes part of the page's text.
        html += *store->getAgent(jsAgentVersion, featureHash, prependJsAgentCore, debugAgent, false);
    }
    html += elementEnd;
}

// The configured tag attributes are left off this element; in the dual form they go on the
// external one after it.
std::string JsAgentTag::renderInitScript() const {
    std::string html = plainElementStart;
    if (!emptyAgent) html += buildInitCode();
    html += elementEnd;
    return html;
}

std::string JsAgentTag::buildInitCode() const {
    if (store == nullptr) return std::string();
    // A copy, since the text from the store is shared and constant while the placeholders are
    // filled per request. The core is left out.
    std::string code = *store->getAgent(jsAgentVersion, initFeatureHash, false, debugAgent, false);
    replaceAll(code, "#AUTO#", "1");
    replaceAll(code, "#DOMAIN#", escapeScriptString(domain));
    replaceAll(code, "#REQUEST_ID#", std::to_string(requestId));
    if (hasResponseId) replaceAll(code, "#RESPONSE_ID#", std::to_string(responseId));
    std::string config;
    // No request ids in this string: they reach the code through placeholders of their own.
    JsAgentConfigString::appendReportSettings(config, reportUrl, agentOptions, domain);
    JsAgentConfigString::appendAgentUri(config, agentUrl);
    replaceAll(code, "#CONFIGSTRING#", escapeScriptString(JsAgentConfigString::finish(config)));
    return code;
}

}  // namespace uem
