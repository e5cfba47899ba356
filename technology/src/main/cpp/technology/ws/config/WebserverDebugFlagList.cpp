/*
 * Rebuilds the process-wide debug mask from text entries: the mask is restored first, the entries
 * are applied over it in list order, and the web server agent switch comes last. Because of the
 * restore, a flag that has dropped out of the list does not stay on from an earlier call.
 */
#include "technology/ws/config/WebserverDebugFlagList.h"

#include <cstddef>

#include "technology/ws/WebserverDebugFlagReporter.h"
#include "technology/ws/WebserverDebugFlags.h"
#include "util/AsciiCase.h"
#include "util/Log.h"
#include "util/TextFormat.h"

namespace technology {
namespace ws {
namespace config {

namespace {

// The entries come from the server: escaped and cut before they reach a line.
constexpr std::size_t loggedTextLimit = 256;

std::string forLog(const std::string& text) { return util::escapedForLog(text, loggedTextLimit); }

}  // namespace

void applyDebugFlags(util::Log* log, const std::vector<std::string>& debugFlags, bool debugWebServerAgent) {
    // Made ahead of the restore, so that the changes reported at the end are measured against the
    // mask from before this call.
    const WebserverDebugFlagReporter reporter(log);
    const std::vector<WebserverDebugFlag> table = getWebserverDebugFlagTable();
    restoreConfiguredDebugCategoryMask();
    const bool warn = log != nullptr && log->isEnabled(util::Log::LOG_WARNING);
    for (const std::string& entry : debugFlags) {
        const std::size_t equals = entry.find('=');
        // The first "=" splits the entry and both sides must be non-empty: "=true" is refused
        // here, while "a=b=true" gives the value "b=true", which the value check below refuses.
        if (equals == std::string::npos || equals == 0 || equals + 1 == entry.size()) {
            if (warn) log->logf(util::Log::LOG_WARNING, "Unparsable debug flag received: %s", forLog(entry).c_str());
            continue;
        }
        const std::string name = entry.substr(0, equals);
        const std::string value = util::asciiToLower(entry.substr(equals + 1));
        if (value == "true") {
            setDebugFlag(table, name, true);
        } else if (value == "false") {
            setDebugFlag(table, name, false);
        } else if (warn) {
            log->logf(util::Log::LOG_WARNING, "Unparsable debug flag value received: %s=%s", forLog(name).c_str(),
                      forLog(entry.substr(equals + 1)).c_str());
        }
    }
    if (debugWebServerAgent) {
        // Set after the list, so an entry "debugRUMNative=false" cannot undo it.
        setDebugFlag(table, "debugRUMNative", true);
        setDebugFlag(table, "debugHookingNative", true);
    }
    reporter.report();
}

}  // namespace config
}  // namespace ws
}  // namespace technology
