#include "uem/TextHelpers.h"

#include <sys/random.h>

#include "technology/ws/config/ToplevelDomainRegistry.h"
#include "technology/ws/config/UemApplicationConfiguration.h"
#include "util/RandomGenerator.h"

namespace uem {

std::string generateSessionId(util::RandomGenerator& random) {
    static const char digits[] = "0123456789ABCDEF";
    unsigned char bytes[16];
    // Session ids must not be guessable from earlier ones: the kernel's
    // generator, the agent's own only when that fails.
    if (getrandom(bytes, sizeof(bytes), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(bytes))) {
        random.nextBytes(bytes, sizeof(bytes));
    }
    std::string id;
    id.reserve(2 * sizeof(bytes));
    for (unsigned char byte : bytes) {
        id.push_back(digits[byte >> 4]);
        id.push_back(digits[byte & 0x0F]);
    }
    return id;
}

bool isPrintableText(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

std::string getCookieDomain(const technology::ws::config::UemApplicationConfiguration& application,
                            const technology::ws::config::ToplevelDomainRegistry& topLevelDomains,
                            const std::string& host) {
    if (!application.domain.get().empty()) return application.domain.get();
    return topLevelDomains.getCookieDomain(host);
}

std::string getJsAgentLocation(const technology::ws::config::UemApplicationConfiguration& application,
                               const std::string& base, bool debug) {
    const std::string& configured = debug ? application.debugAgentLocation.get() : application.agentLocation.get();
    if (!configured.empty()) return configured;
    if (!base.empty() && base.back() == '/') return base;
    return base + "/";
}

std::string getJsAgentUri(const technology::ws::config::UemApplicationConfiguration& application,
                          const std::string& base, bool debug) {
    return getJsAgentLocation(application, base, debug) +
           (debug ? application.jsAgentFilenameDebug.get() : application.jsAgentFilename.get());
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    std::size_t position = text.find(from);
    if (position == std::string::npos) return;
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    while (position != std::string::npos) {
        result.append(text, start, position - start);
        result += to;
        start = position + from.size();
        position = text.find(from, start);
    }
    result.append(text, start, std::string::npos);
    text.swap(result);
}

std::string escapeHtmlAttribute(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': result += "&amp;"; break;
            case '"': result += "&quot;"; break;
            case '\'': result += "&#39;"; break;
            case '<': result += "&lt;"; break;
            case '>': result += "&gt;"; break;
            default: result += c; break;
        }
    }
    return result;
}

std::string escapeScriptString(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            result += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else if (c < 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '\\' || c == '<' || c == '>' || c == '`') {
            result += "\\x";
            result += hex[c >> 4];
            result += hex[c & 0xF];
        } else {
            result += static_cast<char>(c);
        }
    }
    return result;
}

}  // namespace uem
