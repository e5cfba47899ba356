/*
 * Holds one process-wide flag in an atomic, so threads can read it without a lock.
 */
#include "agent/OrdwinMode.h"

#include <atomic>

namespace agent {

namespace {
std::atomic<bool> ordwinMode(false);
}

void setOrdwinModeFlag(bool value) { ordwinMode.store(value); }

bool isOrdwinModeFlagSet() { return ordwinMode.load(); }

}  // namespace agent
