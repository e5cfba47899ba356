/*
 * Changes the list of modules under the write side of its lock and hands out copies under the read
 * side, so a caller can walk its copy while others add or remove modules.
 */
#include "agent/impl/ModuleList.h"

#include <algorithm>

#include "util/LockGuard.h"

namespace agent {
namespace impl {

void ModuleList::add(module::Module* module) {
    util::LockGuard guard(lock_);
    modules_.push_back(module);
}

void ModuleList::remove(module::Module* module) {
    util::LockGuard guard(lock_);
    // Drops every entry equal to the pointer, duplicates included, and keeps the order of the
    // rest; an unknown pointer changes nothing.
    modules_.erase(std::remove(modules_.begin(), modules_.end(), module), modules_.end());
}

void ModuleList::clear() {
    util::LockGuard guard(lock_);
    modules_.clear();
}

std::vector<module::Module*> ModuleList::get() {
    util::ReadLockGuard guard(lock_);
    return modules_;
}

}  // namespace impl
}  // namespace agent
