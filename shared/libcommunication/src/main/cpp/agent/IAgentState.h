// The agent's four state flags (active, deactivated, un-installed, disabled)
// and the state number they condense into. Owned by the agent's private
// state; the flags are single bytes read and written without a lock from any
// thread (configuration update, heartbeat, JavaScript).
#pragma once

#include <cstdint>

namespace agent {

class IAgentState {
public:
    // State numbers.
    enum { ACTIVE = 0, INACTIVE = 1, DEACTIVATED = 2, UNINSTALLED = 3 };

    virtual ~IAgentState() = default;
    virtual void setActive(bool active) = 0;
    virtual bool isActive() const = 0;
    virtual void setDeactivated(bool deactivated) = 0;
    virtual bool isDeactivated() const = 0;
    virtual void setUninstalled(bool uninstalled) = 0;
    virtual bool isUninstalled() const = 0;
    virtual void setDisabled(bool disabled) = 0;
    virtual bool isDisabled() const = 0;
    // First match: un-installed 3, deactivated 2, disabled 1, not active 1, else 0.
    virtual std::int32_t getState() const;
};

}  // namespace agent
