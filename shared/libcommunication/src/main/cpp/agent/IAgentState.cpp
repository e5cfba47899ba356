/*
 * Ranks the flags, so an un-installed agent reports 3 even while active.
 */
#include "agent/IAgentState.h"

namespace agent {

std::int32_t IAgentState::getState() const {
    if (isUninstalled()) return UNINSTALLED;
    if (isDeactivated()) return DEACTIVATED;
    if (isDisabled()) return INACTIVE;
    return isActive() ? ACTIVE : INACTIVE;
}

}  // namespace agent
