/*
 * Keeps one measurement per label and walks them for a visitor. A lookup tries the read lock first
 * and takes the write lock only when the scope still has to be created. The map finds a node by
 * its label, while the sorted list points at the same nodes and gives the visits their order.
 */
#include "util/consumption/ScopeHandler.h"
#include "util/LockGuard.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "util/ReadLockGuard.h"
#include "util/consumption/IVisitor.h"

namespace util {
namespace consumption {

ScopeHandler::ScopeHandler(TimeProvider* provider, const FlagRegistry::IntHandle& level,
                           const boost::shared_ptr<OsApi>& osApi)
    : provider_(provider), level_(level), osApi_(osApi) {}

ScopeHandler::~ScopeHandler() = default;

ScopeMeasurement* ScopeHandler::getScope(const std::string& label) {
    {
        util::ReadLockGuard reading(lock_);
        const Node* found = scopes_.find(label);
        if (found != nullptr && found->measurement) return found->measurement.get();
    }
    util::LockGuard writing(lock_);
    // Another thread may have created the scope since the read lock was released.
    Node* node = scopes_.insert(label);
    if (!node->measurement) {
        std::unique_ptr<ScopeMeasurement> measurement(new ScopeMeasurement(provider_, osApi_, level_));
        const auto position =
            std::lower_bound(byLabel_.begin(), byLabel_.end(), label,
                             [](const Node* entry, const std::string& key) { return entry->key < key; });
        // The list entry comes before the measurement is stored: if the insertion throws, the node
        // is neither listed nor filled, so the next request starts over without listing it twice.
        byLabel_.insert(position, node);
        node->measurement = std::move(measurement);
    }
    return node->measurement.get();
}

uint64_t ScopeHandler::accept(IVisitor& visitor) {
    if (!level_ || level_->get() < 1) return 0;
    util::ReadLockGuard reading(lock_);
    for (const Node* node : byLabel_) {
        const Measurement values = node->measurement->snapshot();
        // Scopes without calls are skipped but still counted: three scopes, one of them never
        // called, give two visits and a result of 3.
        if (values.callCount == 0) continue;
        Descriptor descriptor;
        descriptor.label = node->key;
        descriptor.id = 0;
        descriptor.kind = KIND_SCOPE;
        visitor.visit(descriptor, values);
    }
    return byLabel_.size();
}

}  // namespace consumption
}  // namespace util
