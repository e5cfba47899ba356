// Changes the agent state from its three inputs: the server's configuration
// (setActive), the heartbeat's answer (setDeactivated) and the installation's
// agent state file (readStateFile), logging each change and telling the
// agent. Owned by the agent's private state; each input comes on its own
// thread (configuration update, heartbeat timer), the callback runs on it.
#pragma once

#include <string>

#include <boost/function.hpp>

namespace util {
class Log;
}

namespace agent {

class IAgentState;

class AgentStateHandler {
public:
    // Called with (state number == 0) after a change, with the new value for setActive.
    typedef boost::function<void(bool)> StateChangedCallback;

    // Requires: state not null and outliving the handler. log may be null.
    AgentStateHandler(util::Log* log, IAgentState* state, const StateChangedCallback& callback,
                      const std::string& stateFilePath, bool checkStateFile);
    AgentStateHandler(const AgentStateHandler&) = delete;
    AgentStateHandler& operator=(const AgentStateHandler&) = delete;

    // Refused (warning) while the agent is deactivated.
    void setActive(bool active);
    void setDeactivated(bool deactivated);
    // True exactly when the check is on and the state file could not be read.
    [[nodiscard]] bool readStateFile();

    const std::string& getStateFilePath() const { return stateFilePath_; }

private:
    void notify(bool active);

    util::Log* log_;
    IAgentState* state_;
    StateChangedCallback callback_;
    std::string stateFilePath_;
    bool checkStateFile_;
};

}  // namespace agent
