// The nginx entry: preloaded into an nginx process, the loader loads the nginx
// agent library, which starts itself from its own constructors. In any other
// process the constructor does nothing.
#include "Bootstrap.h"
#include "agent/Configuration.h"
#include "agent/SecretMasking.h"
#include "agent/communication/LogUnexpectedException.h"
#include "processgroupid/ExecutableProbes.h"
#include "processgroupid/ProcessInput.h"
#include "technology/LibraryConstructors.h"
#include "technology/TechnologyEntry.h"
#include "util/AgentLog.h"
#include "util/Environment.h"

namespace {

const char* const NGINX_AGENT_NAME = "dozorivizezuv";

// The nginx bootstrap once this process turned out to be nginx; the line of
// an unexpected exception goes to its log.
Bootstrap* nginxBootstrap = nullptr;

void startNginxAgent() {
    if (!processgroupid::processgroupid_isNginxExecutable(processgroupid::processgroupid_getOwnExePath())) return;
    static Bootstrap bootstrap;
    nginxBootstrap = &bootstrap;
    util::AgentLog& log = *bootstrap.getLog();
    agent::Configuration configuration(&log, agent::AGENT_TYPE_NGINX, &bootstrap.getFlagRegistry());
    if (const char* version = util::environment::getenv("QV_NGINX_BOOTSTRAP_VERSION")) {
        log.logf(util::Log::LOG_INFO, "Using bootstrap version from env: %s", version);
        agent::BootstrapInfo::setBootstrapVersionText(version);
    }
    const char* options = util::environment::getenv("QV_NGINX_OPTIONS");
    if (options != nullptr)
        log.logf(util::Log::LOG_INFO, "Using option string: %s", agent::maskSecretText(options).c_str());
    (void)configuration.parseOptionString(options != nullptr ? options : "", 20);
    const apr_status_t status = bootstrap.loadAgent(agent::AGENT_TYPE_NGINX, technology::MAIN_BINARIES_KEY,
                                                    configuration, NGINX_AGENT_NAME, "");
    if (status != APR_SUCCESS) {
        log.logf(util::Log::LOG_SEVERE, "bootstrap: Failed to load agent: %s", bootstrap.getLoadError(status).c_str());
    }
}

}  // namespace

void isNginxAgent() {
    try {
        startNginxAgent();
    } catch (...) {
        agent::communication::logUnexpectedException(nginxBootstrap != nullptr ? nginxBootstrap->getLog() : nullptr,
                                                     "isNginxAgent");
    }
}
