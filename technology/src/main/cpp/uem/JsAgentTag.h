// The HTML injected into a page for the browser agent: one script element
// (external or inline agent) or two (dual: a start-up script, then the agent
// by URL). Filled by the sensor for one render call; borrows the tag
// attributes and the store. One thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace uem {

class JsAgentStore;

struct JsAgentTag {
    static constexpr std::int32_t EXTERNAL = 0;
    static constexpr std::int32_t INLINE = 1;
    static constexpr std::int32_t DUAL = 2;

    // Any value but INLINE and DUAL renders as EXTERNAL.
    std::int32_t injectionStrategy = EXTERNAL;
    std::string agentUrl;
    // Further attributes of the element; null for none. Keys that are not
    // attribute names ([A-Za-z0-9_:-]+) are left out.
    const std::map<std::string, std::string>* tagAttributes = nullptr;
    std::string domain;
    std::string reportUrl;
    std::string agentOptions;
    std::int32_t requestId = 0;
    bool hasResponseId = false;
    std::int32_t responseId = 0;
    // Elements without agent code.
    bool emptyAgent = false;
    std::int64_t jsAgentVersion = 0;
    std::string featureHash;
    std::string initFeatureHash;
    bool debugAgent = false;
    // Null: no agent code.
    const JsAgentStore* store = nullptr;
    bool prependJsAgentCore = false;

    // The complete HTML; attribute values are HTML-escaped.
    std::string render() const;
    // The same written into html, whose room is reused (what it held goes).
    void render(std::string& html) const;
    // The dual form's start-up element.
    std::string renderInitScript() const;
    // The start-up code with its placeholders filled (values escaped for a
    // script string).
    std::string buildInitCode() const;
    // The configuration string of the element: request ids, report settings,
    // agent URI.
    std::string buildElementConfig() const;

private:
    struct ExternalParts;
    void makeExternalParts(ExternalParts& parts) const;
    // The configured attributes that may stand on the tag, escaped.
    void appendTagAttributes(std::string& html) const;
};

// Whether the text can stand as an attribute name of the tag.
bool isTagAttributeName(const std::string& name);

}  // namespace uem
