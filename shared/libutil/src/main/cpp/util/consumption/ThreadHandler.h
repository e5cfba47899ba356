// The registered worker threads of the CPU accounting tree, finished ones
// included, visited in registration order. Any thread; registration and
// finishing take the table's write lock, visits its read lock.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "util/FlagRegistry.h"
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
    int32_t getLevel() const { return level ? level->get() : 0; }
    TimeProvider* getTimeProvider() const { return provider; }
    uint64_t accept(IVisitor& visitor) override;

private:
    // Stand-in for the agent's Robin Hood map and read-write lock word.
    std::unordered_map<uint64_t, ThreadEntry> entries;
    uint64_t nextNumber = 0;
    std::shared_mutex lock;
    TimeProvider* provider;
    FlagRegistry::IntHandle level;
};

}  // namespace consumption
}  // namespace util
