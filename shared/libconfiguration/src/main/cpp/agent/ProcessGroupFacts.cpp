#include "agent/ProcessGroupFacts.h"

namespace agent {

ProcessGroupFacts ProcessGroupFacts::forCurrentProcess() { return ProcessGroupFacts(); }

}  // namespace agent
