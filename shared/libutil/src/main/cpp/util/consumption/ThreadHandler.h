// The registered worker threads of the CPU accounting tree, finished ones
// included, visited in registration order. Any thread; registration and
// finishing take the table's write lock, visits its read lock.
#pragma once

#include <cstdint>
#include <string>

#include "util/AtomicReadWriteLock.h"
#include "util/FlagRegistry.h"
#include "util/RobinHoodMap.h"
#include "util/consumption/IVisitable.h"
#include "util/consumption/ThreadEntry.h"

namespace util {
class TimeProvider;

namespace consumption {

class ThreadHandler : public IVisitable {
public:
    ThreadHandler(TimeProvider* provider, const FlagRegistry::IntHandle& level);

    // Returns the registration number of the new entry.
    uint64_t registerThread(ThreadScope* scope, const std::string& label);
    // Stores the scope's final values and marks the entry finished.
    void finishThread(ThreadScope* scope);
    int32_t getLevel() const { return level_ ? level_->get() : 0; }
    TimeProvider* getTimeProvider() const { return provider_; }
    uint64_t accept(IVisitor& visitor) override;

private:
    // Keyed by registration number; entries are never removed, so the keys
    // below nextNumber are exactly the entries, in registration order.
    RobinHood::Map<uint64_t, ThreadEntry> entries_ KESTROVA_GUARDED_BY(lock_);
    uint64_t nextNumber_ KESTROVA_GUARDED_BY(lock_) = 0;
    AtomicReadWriteLock lock_;
    TimeProvider* provider_;
    FlagRegistry::IntHandle level_;
};

}  // namespace consumption
}  // namespace util
