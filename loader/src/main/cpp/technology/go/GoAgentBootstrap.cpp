// The Go entry: preloaded into a Go program, the loader loads the Go agent
// library, which starts itself from its own constructors. In any other process
// the constructor does nothing.
#include "agent/SecretMasking.h"
#include "agent/communication/LogUnexpectedException.h"
#include "processgroupid/ExecutableProbes.h"
#include "technology/LibraryConstructors.h"
#include "technology/go/GoBootstrap.h"
#include "util/AgentLog.h"
#include "util/Environment.h"

namespace {

technology::go::GoBootstrap* goBootstrap = nullptr;

void startGoAgent() {
    if (!processgroupid::processgroupid_isGoProcess()) return;
    technology::go::GoBootstrap& bootstrap = technology::go::getGoBootstrap();
    goBootstrap = &bootstrap;
    const char* options = util::environment::getenv("QV_GOAGENT_OPTIONS");
    util::AgentLog& log = *bootstrap.getLog();
    if (log.isEnabled(util::Log::LOG_INFO)) {
        log.logf(util::Log::LOG_INFO, "Go agent dso ctor: launching agent with %s",
                 options != nullptr ? agent::maskSecretText(options).c_str() : "(null)");
    }
    if (!bootstrap.loadAgent(options)) log.log(util::Log::LOG_WARNING, "bootstrap: failed to initialize");
}

}  // namespace

void goAgentDsoConstructor() {
    try {
        startGoAgent();
    } catch (...) {
        agent::communication::logUnexpectedException(goBootstrap != nullptr ? goBootstrap->getLog() : nullptr,
                                                     "GoAgent bootstrap");
    }
}
