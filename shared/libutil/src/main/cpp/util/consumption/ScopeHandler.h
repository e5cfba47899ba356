// The named scopes of the CPU accounting tree: created on first request, kept
// until the handler goes, visited in label order. Any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "util/AtomicReadWriteLock.h"
#include "util/FlagRegistry.h"
#include "util/RobinHoodMap.h"
#include "util/consumption/IVisitable.h"
#include "util/consumption/ScopeMeasurement.h"

namespace util {
class OsApi;
class TimeProvider;

namespace consumption {

class ScopeHandler : public IVisitable {
public:
    ScopeHandler(TimeProvider* provider, const FlagRegistry::IntHandle& level, const boost::shared_ptr<OsApi>& osApi);
    ~ScopeHandler() override;

    // The scope of that label, created on first request; valid while the handler lives.
    ScopeMeasurement* getScope(const std::string& label);
    uint64_t accept(IVisitor& visitor) override;

private:
    struct Node {
        std::string key;
        std::unique_ptr<ScopeMeasurement> measurement;
    };

    // Lookup by label; the map has no iteration, so the nodes with a
    // measurement are also kept in label order for the visits. Nodes never move.
    RobinHood::Map<std::string, Node, RobinHood::TextHash> scopes_ KESTROVA_GUARDED_BY(lock_);
    std::vector<const Node*> byLabel_ KESTROVA_GUARDED_BY(lock_);
    AtomicReadWriteLock lock_;
    TimeProvider* provider_;
    FlagRegistry::IntHandle level_;
    boost::shared_ptr<OsApi> osApi_;
};

}  // namespace consumption
}  // namespace util
