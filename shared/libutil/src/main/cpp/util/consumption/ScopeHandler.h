// The named scopes of the CPU accounting tree: created on first request, kept
// until the handler goes, visited in label order. Any thread.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include <boost/shared_ptr.hpp>

#include "util/FlagRegistry.h"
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
    // Stand-in for the agent's Robin Hood map and read-write lock word.
    std::unordered_map<std::string, std::unique_ptr<ScopeMeasurement>> scopes;
    std::shared_mutex lock;
    TimeProvider* provider;
    FlagRegistry::IntHandle level;
    boost::shared_ptr<OsApi> osApi;
};

}  // namespace consumption
}  // namespace util
