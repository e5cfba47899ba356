#include "util/consumption/ThreadHandler.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "util/consumption/IVisitor.h"
#include "util/consumption/ThreadScope.h"

namespace util {
namespace consumption {

ThreadHandler::ThreadHandler(TimeProvider* provider, const FlagRegistry::IntHandle& level)
    : provider(provider), level(level) {}

uint64_t ThreadHandler::registerThread(ThreadScope* scope, const std::string& label) {
    std::unique_lock<std::shared_mutex> writing(lock);
    const uint64_t key = nextNumber;
    ThreadEntry& entry = entries[key];
    entry.key = key;
    entry.scope = scope;
    entry.values = Measurement();
    entry.descriptor.label = label;
    entry.descriptor.id = key;
    entry.descriptor.kind = KIND_THREAD;
    ++nextNumber;
    return key;
}

void ThreadHandler::finishThread(ThreadScope* scope) {
    std::unique_lock<std::shared_mutex> writing(lock);
    const auto found = entries.find(scope->getEntry());
    if (found == entries.end()) return;
    found->second.values = ThreadScope::sample(scope);
    found->second.scope = nullptr;
}

uint64_t ThreadHandler::accept(IVisitor& visitor) {
    if (getLevel() < 1) return 0;
    std::shared_lock<std::shared_mutex> reading(lock);
    std::vector<const ThreadEntry*> sorted;
    sorted.reserve(entries.size());
    for (const auto& entry : entries) sorted.push_back(&entry.second);
    std::sort(sorted.begin(), sorted.end(), [](const ThreadEntry* a, const ThreadEntry* b) { return a->key < b->key; });
    for (const ThreadEntry* entry : sorted) {
        // Live threads are sampled into a copy: concurrent visits only read the table.
        if (entry->scope != nullptr) {
            visitor.visit(entry->descriptor, ThreadScope::sample(entry->scope));
        } else {
            visitor.visit(entry->descriptor, entry->values);
        }
    }
    return sorted.size();
}

}  // namespace consumption
}  // namespace util
