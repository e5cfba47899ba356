/*
 * Keeps one process-wide atomic flag; relaxed access gives whole values but orders no other data.
 */
#include "agent/OrdwinModeFlag.h"

#include <atomic>

namespace agent {

namespace {
std::atomic<bool> ordwinMode{false};
}

bool isOrdwinModeFlagSet() { return ordwinMode.load(std::memory_order_relaxed); }

void setOrdwinModeFlag(bool value) { ordwinMode.store(value, std::memory_order_relaxed); }

}  // namespace agent
