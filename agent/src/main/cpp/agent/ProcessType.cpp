/*
 * Looks names up by position, so a new process type needs a table entry at its enum value and a
 * higher bound in the range check.
 */
#include "agent/ProcessType.h"

namespace agent {

const char* getProcessTypeName(std::int32_t type) {
    static const char* const NAMES[] = {"DEFAULT", "MASTER", "COMPANION", "WORKER"};
    return type >= 0 && type < 4 ? NAMES[type] : "INVALID";
}

}  // namespace agent
