#include "uem/TextHelpers.h"

#include <sys/random.h>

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
                            const std::string&) {
    // Deriving a domain from the host needs the public-suffix registry; until
    // it is there the cookie stays host-only.
    return application.domain;
}

std::string getJsAgentLocation(const technology::ws::config::UemApplicationConfiguration& application,
                               const std::string& base, bool debug) {
    const std::string& configured = debug ? application.debugAgentLocation : application.agentLocation;
    if (!configured.empty()) return configured;
    if (!base.empty() && base.back() == '/') return base;
    return base + "/";
}

std::string getJsAgentUri(const technology::ws::config::UemApplicationConfiguration& application,
                          const std::string& base, bool debug) {
    return getJsAgentLocation(application, base, debug) +
           (debug ? application.jsAgentFilenameDebug : application.jsAgentFilename);
}

}  // namespace uem
