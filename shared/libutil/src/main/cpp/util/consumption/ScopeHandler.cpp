#include "util/consumption/ScopeHandler.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "util/consumption/IVisitor.h"

namespace util {
namespace consumption {

ScopeHandler::ScopeHandler(TimeProvider* provider, const FlagRegistry::IntHandle& level,
                           const boost::shared_ptr<OsApi>& osApi)
    : provider(provider), level(level), osApi(osApi) {}

ScopeHandler::~ScopeHandler() = default;

ScopeMeasurement* ScopeHandler::getScope(const std::string& label) {
    {
        std::shared_lock<std::shared_mutex> reading(lock);
        const auto found = scopes.find(label);
        if (found != scopes.end()) return found->second.get();
    }
    std::unique_lock<std::shared_mutex> writing(lock);
    std::unique_ptr<ScopeMeasurement>& slot = scopes[label];
    if (!slot) slot.reset(new ScopeMeasurement(provider, osApi, level));
    return slot.get();
}

uint64_t ScopeHandler::accept(IVisitor& visitor) {
    if (!level || level->get() < 1) return 0;
    std::shared_lock<std::shared_mutex> reading(lock);
    std::vector<std::pair<const std::string*, ScopeMeasurement*>> entries;
    entries.reserve(scopes.size());
    for (const auto& scope : scopes) entries.emplace_back(&scope.first, scope.second.get());
    std::sort(entries.begin(), entries.end(),
              [](const std::pair<const std::string*, ScopeMeasurement*>& a,
                 const std::pair<const std::string*, ScopeMeasurement*>& b) { return *a.first < *b.first; });
    for (const auto& entry : entries) {
        const Measurement values = entry.second->snapshot();
        if (values.callCount == 0) continue;
        Descriptor descriptor;
        descriptor.label = *entry.first;
        descriptor.id = 0;
        descriptor.kind = KIND_SCOPE;
        visitor.visit(descriptor, values);
    }
    return entries.size();
}

}  // namespace consumption
}  // namespace util
