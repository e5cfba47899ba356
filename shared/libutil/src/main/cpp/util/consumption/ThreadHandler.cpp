/*
 * Numbers worker threads from 0 as they register and shows each one to a visitor, reading a
 * running thread's scope directly and a finished thread from its stored values. The number goes
 * back to the scope, which finishing uses to find the entry again.
 */
#include "util/consumption/ThreadHandler.h"
#include "util/LockGuard.h"

#include <mutex>

#include "util/ReadLockGuard.h"
#include "util/consumption/IVisitor.h"
#include "util/consumption/ThreadScope.h"

namespace util {
namespace consumption {

ThreadHandler::ThreadHandler(TimeProvider* provider, const FlagRegistry::IntHandle& level)
    : provider_(provider), level_(level) {}

uint64_t ThreadHandler::registerThread(ThreadScope* scope, const std::string& label) {
    util::LockGuard writing(lock_);
    const uint64_t key = nextNumber_;
    ThreadEntry* entry = entries_.insert(key);
    entry->scope = scope;
    entry->values = Measurement();
    entry->descriptor.label = label;
    entry->descriptor.id = key;
    entry->descriptor.kind = KIND_THREAD;
    // Raised only once the entry exists, because accept looks up every number below it and uses
    // the result unchecked.
    ++nextNumber_;
    return key;
}

void ThreadHandler::finishThread(ThreadScope* scope) {
    util::LockGuard writing(lock_);
    ThreadEntry* entry = entries_.find(scope->getEntry());
    if (entry == nullptr) return;
    // Under the write lock no visit can be sampling the scope, so ThreadScope::finish may delete
    // it once this returns.
    entry->values = ThreadScope::sample(scope);
    entry->scope = nullptr;
}

uint64_t ThreadHandler::accept(IVisitor& visitor) {
    if (getLevel() < 1) return 0;
    util::ReadLockGuard reading(lock_);
    for (uint64_t key = 0; key < nextNumber_; ++key) {
        const ThreadEntry* entry = entries_.find(key);
        // Live threads are sampled into a copy: concurrent visits only read the table.
        if (entry->scope != nullptr) {
            visitor.visit(entry->descriptor, ThreadScope::sample(entry->scope));
        } else {
            visitor.visit(entry->descriptor, entry->values);
        }
    }
    return nextNumber_;
}

}  // namespace consumption
}  // namespace util
