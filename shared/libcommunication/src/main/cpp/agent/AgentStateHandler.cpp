/*
 * Turns each input into one flag of the shared IAgentState and reports the change through a log
 * line and the callback. The setters return early when their flag already has the wanted value, so
 * repeated calls are silent. A flag is stored before the callback runs, so the callback can query
 * the new state. Reading the state file drives two flags: un-installed from whether the file
 * loads, disabled from how its content begins.
 */
#include "agent/AgentStateHandler.h"

#include <cstring>
#include <exception>

#include "agent/IAgentState.h"
#include "util/AprException.h"
#include "util/AprPool.h"
#include "util/File.h"
#include "util/Log.h"
#include "util/Preconditions.h"

namespace agent {

namespace {

const char RUNNING[] = "RUNNING";
// Only the beginning of the state file decides, and its content is logged:
// a larger file is read no further.
const apr_size_t STATE_FILE_MAX_BYTES = 4096;

}  // namespace

AgentStateHandler::AgentStateHandler(util::Log* log, IAgentState* state, const StateChangedCallback& callback,
                                     const std::string& stateFilePath, bool checkStateFile)
    : log_(log),
      state_(util::detail::requireNotNull(state)),
      callback_(callback),
      stateFilePath_(stateFilePath),
      checkStateFile_(checkStateFile) {}

// Calling an empty boost::function throws, so a handler built without a callback skips the call.
void AgentStateHandler::notify(bool active) {
    if (callback_) callback_(active);
}

void AgentStateHandler::setActive(bool active) {
    if (state_->getState() == IAgentState::DEACTIVATED) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING,
                      "Trying to set active state of a currently deactivated agent. Ignored.");
        return;
    }
    if (state_->isActive() == active) return;
    if (active) {
        KESTROVA_LOGF(log_, util::Log::LOG_INFO,
                      "============================== Agent activated ==============================");
    } else {
        KESTROVA_LOGF(log_, util::Log::LOG_INFO,
                      "============================== Agent inactivated ============================== "
                      "(no more data will be sent by this agent, except heartbeats and config requests.)");
    }
    state_->setActive(active);
    // Passes the requested flag, not the condensed state: with the disabled flag set, activation
    // reports true although getState gives INACTIVE.
    notify(active);
}

void AgentStateHandler::setDeactivated(bool deactivated) {
    if (state_->isDeactivated() == deactivated) return;
    if (deactivated) {
        KESTROVA_LOGF(log_, util::Log::LOG_INFO,
                      "============================== Agent DEACTIVATED ============================== "
                      "(it means the agent has been rejected by the server. no more data will be sent by this "
                      "agent, except heartbeats.)");
    } else {
        KESTROVA_LOGF(log_, util::Log::LOG_INFO,
                      "============================== Agent deactivation was reset ============================== "
                      "(it means that the server now accepts the agent again.)");
    }
    state_->setDeactivated(deactivated);
    // Lifting the deactivation does not by itself make the agent active; the other flags decide.
    // An active flag with disabled set still reports false.
    notify(state_->getState() == IAgentState::ACTIVE);
}

bool AgentStateHandler::readStateFile() {
    if (!checkStateFile_) return false;
    try {
        std::string content;
        // The inner try separates a failed load, which means un-installed, from any other
        // exception, which the outer handler logs as a warning and answers with false.
        try {
            util::AprPool pool;
            content = util::File::load(stateFilePath_, pool.get(), 0, STATE_FILE_MAX_BYTES);
        } catch (const util::AprException& error) {
            // Only the first failed read logs and sets the flag; the callback runs after every
            // failed one.
            if (!state_->isUninstalled()) {
                KESTROVA_LOGF(log_, util::Log::LOG_INFO,
                              "============================== Agent considered as un-installed because state file "
                              "could not be read: %s ==============================",
                              error.getMessage().c_str());
                state_->setUninstalled(true);
            }
            notify(state_->getState() == IAgentState::ACTIVE);
            return true;
        }
        // Cleared before the content is judged, so a file that returns with a different disabled
        // state can cause two callbacks in one call.
        if (state_->isUninstalled()) {
            KESTROVA_LOGF(log_, util::Log::LOG_INFO,
                          "============================== Agent considered as re-installed. Successfully read state "
                          "file: %s ==============================",
                          stateFilePath_.c_str());
            state_->setUninstalled(false);
            notify(state_->getState() == IAgentState::ACTIVE);
        }
        // Only the first seven characters count: "RUNNING" followed by a line break is enabled,
        // while "RUN", "STOPPED" or an empty file is disabled.
        const bool disabled = content.compare(0, std::strlen(RUNNING), RUNNING) != 0;
        if (state_->isDisabled() != disabled) {
            KESTROVA_LOGF(log_, util::Log::LOG_INFO,
                          "============================== Agent state DISABLED has changed to %s. Current "
                          "agent.state: %s ==============================",
                          disabled ? "true" : "false", content.c_str());
            state_->setDisabled(disabled);
            notify(state_->getState() == IAgentState::ACTIVE);
        }
        // False even for a disabled agent, because the file was readable.
        return false;
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING,
                      "Exception while checking installation status: %s ==============================", error.what());
        return false;
    }
}

}  // namespace agent
