// The agent's accounting of its own CPU use: named scopes, registered worker
// threads and the process. One per agent, shared; it must outlive every
// ThreadScope created from it. Measurement is on while the integer runtime
// flag "selfMonitoringConsumptionLevel" is above 0. Any thread.
#pragma once

#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "util/FlagRegistry.h"
#include "util/consumption/Descriptor.h"
#include "util/consumption/IVisitable.h"
#include "util/consumption/ScopeHandler.h"
#include "util/consumption/ThreadHandler.h"

namespace util {
class OsApi;
class TimeProvider;

namespace consumption {

class Handler : public IVisitable {
public:
    Handler(TimeProvider* provider, FlagRegistry* flags, const boost::shared_ptr<OsApi>& osApi);

    uint64_t accept(IVisitor& visitor) override;
    ThreadHandler* getThreadHandler() { return &threadHandler_; }
    ScopeHandler* getScopeHandler() { return &scopeHandler_; }

private:
    ScopeHandler scopeHandler_;
    ThreadHandler threadHandler_;
    Descriptor process_;
    boost::shared_ptr<OsApi> osApi_;
};

// The handler's scope of that label.
ScopeMeasurement* lookup(Handler& handler, const std::string& label);
// The handler's scope, or a shared dummy scope that never measures.
ScopeMeasurement* getScope(const boost::shared_ptr<Handler>& handler, const std::string& label);

}  // namespace consumption
}  // namespace util
