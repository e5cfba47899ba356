/*
 * Builds the Go configuration and loads the agent library with it, turning a failed load or an
 * exception into false. getGoBootstrap supplies the shared instance, which holds on to the
 * configuration until its destructor runs.
 */
#include "technology/go/GoBootstrap.h"

#include "agent/Configuration.h"
#include "agent/communication/LogUnexpectedException.h"
#include "technology/TechnologyEntry.h"
#include "util/AgentLog.h"

namespace technology {
namespace go {

namespace {
const char* const GO_AGENT_NAME = "vadivoruzo";
}

GoBootstrap::GoBootstrap() = default;

// The configuration was given this object's log and flag registry, so it is let go while both
// still exist.
GoBootstrap::~GoBootstrap() { configuration_.reset(); }

bool GoBootstrap::loadAgent(const char* options) {
    try {
        configuration_ = std::make_shared<agent::Configuration>(getLog(), agent::AGENT_TYPE_GO, &getFlagRegistry());
        if (options != nullptr) (void)configuration_->parseOptionString(options, -1);
        // The base class is named because the one-argument loadAgent of this class hides the
        // base's function of that name.
        const apr_status_t status =
            Bootstrap::loadAgent(agent::AGENT_TYPE_GO, MAIN_BINARIES_KEY, *configuration_, GO_AGENT_NAME, "");
        if (status == APR_SUCCESS) return true;
        if (getLog()->isEnabled(util::Log::LOG_WARNING)) {
            getLog()->logf(util::Log::LOG_WARNING, "bootstrap: Failed to load agent: %s", getLoadError(status).c_str());
        }
    } catch (...) {
        // Reported as a failure, so the constructor's warning follows.
        agent::communication::logUnexpectedException(getLog(), "GoAgent bootstrap");
    }
    return false;
}

GoBootstrap& getGoBootstrap() {
    static GoBootstrap bootstrap;
    return bootstrap;
}

}  // namespace go
}  // namespace technology
