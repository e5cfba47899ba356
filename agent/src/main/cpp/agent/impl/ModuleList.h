// The agent's registered modules in registration order. The lock guards the
// list only, not the modules. Owned by the agent's private state; any thread.
#pragma once

#include <vector>

#include "util/AtomicReadWriteLock.h"
#include "util/ReadLockGuard.h"
#include "util/ThreadAnnotations.h"

namespace agent {

namespace module {
class Module;
}

namespace impl {

class ModuleList {
public:
    void add(module::Module* module) KESTROVA_EXCLUDES(lock_);
    void remove(module::Module* module) KESTROVA_EXCLUDES(lock_);
    // Empties the list: no module is called once this returns.
    void clear() KESTROVA_EXCLUDES(lock_);
    // A copy, in order.
    std::vector<module::Module*> get() KESTROVA_EXCLUDES(lock_);
    // Calls visit for every module in order, under the read side of the lock.
    template <class Visit>
    void forEach(Visit visit) KESTROVA_EXCLUDES(lock_) {
        util::ReadLockGuard guard(lock_);
        for (module::Module* module : modules_) visit(module);
    }
    // The same without the lock: in a forked child the lock word may have
    // been held by a thread of the parent at the fork, and the child has no
    // other thread.
    template <class Visit>
    void forEachOfForkedChild(Visit visit) KESTROVA_NO_THREAD_SAFETY_ANALYSIS {
        for (module::Module* module : modules_) visit(module);
    }

private:
    util::AtomicReadWriteLock lock_;
    std::vector<module::Module*> modules_ KESTROVA_GUARDED_BY(lock_);
};

}  // namespace impl
}  // namespace agent
