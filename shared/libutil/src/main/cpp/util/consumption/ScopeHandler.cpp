#include "util/consumption/ScopeHandler.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "util/consumption/IVisitor.h"
#include "util/ReadLockGuard.h"

namespace util {
namespace consumption {

ScopeHandler::ScopeHandler(TimeProvider* provider, const FlagRegistry::IntHandle& level,
                           const boost::shared_ptr<OsApi>& osApi)
    : provider(provider), level(level), osApi(osApi) {}

ScopeHandler::~ScopeHandler() = default;

ScopeMeasurement* ScopeHandler::getScope(const std::string& label) {
    {
        util::ReadLockGuard reading(lock);
        const Node* found = scopes.find(label);
        if (found != nullptr && found->measurement) return found->measurement.get();
    }
    std::lock_guard<AtomicReadWriteLock> writing(lock);
    // Another thread may have created the scope since the read lock was released.
    Node* node = scopes.insert(label);
    if (!node->measurement) {
        std::unique_ptr<ScopeMeasurement> measurement(new ScopeMeasurement(provider, osApi, level));
        const auto position =
            std::lower_bound(byLabel.begin(), byLabel.end(), label,
                             [](const Node* entry, const std::string& key) { return entry->key < key; });
        byLabel.insert(position, node);
        node->measurement = std::move(measurement);
    }
    return node->measurement.get();
}

uint64_t ScopeHandler::accept(IVisitor& visitor) {
    if (!level || level->get() < 1) return 0;
    util::ReadLockGuard reading(lock);
    for (const Node* node : byLabel) {
        const Measurement values = node->measurement->snapshot();
        if (values.callCount == 0) continue;
        Descriptor descriptor;
        descriptor.label = node->key;
        descriptor.id = 0;
        descriptor.kind = KIND_SCOPE;
        visitor.visit(descriptor, values);
    }
    return byLabel.size();
}

}  // namespace consumption
}  // namespace util
