// The process-wide classic-product mode flag: false until the agent sets it
// from its options at start. It lives in the utility library because the
// version parser reads it and the utilities may not depend on the agent.
// Any thread may read it.
#pragma once

namespace agent {

bool isOrdwinModeFlagSet();
void setOrdwinModeFlag(bool value);

}  // namespace agent
