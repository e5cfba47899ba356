// The browser agent's configuration string: "|key=value" pieces with the
// first separator dropped. Values are copied as they are; the places that
// embed the string escape it for theirs. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace uem {

class JsAgentConfigString {
public:
    // "|rid=RID_<requestId>", then "|rpid=<responseId>" when hasResponseId.
    static std::string& appendRequestIds(std::string& text, std::int32_t requestId, bool hasResponseId,
                                         std::int32_t responseId);
    // "|domain=" unless the domain is empty; "|reportUrl=" unless the agent
    // options carry their own; "|" and the agent options unless empty.
    static std::string& appendReportSettings(std::string& text, const std::string& reportUrl,
                                             const std::string& agentOptions, const std::string& domain);
    static std::string& appendAgentUri(std::string& text, const std::string& agentUri);
    static std::string& appendBootstrapFlag(std::string& text);
    // The text without its leading separator. Requires: text is not empty.
    static std::string finish(const std::string& text);
};

}  // namespace uem
