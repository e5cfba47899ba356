// The process-wide classic-product mode flag: false at load, set once by the
// native interface before any agent exists, read from any thread afterwards.
#pragma once

namespace agent {

void setOrdwinModeFlag(bool value);
bool isOrdwinModeFlagSet();

}  // namespace agent
