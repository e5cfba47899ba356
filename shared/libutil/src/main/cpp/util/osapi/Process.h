// Generic process module: the total CPU time from the finer queries, and a
// three-value query built on the two-value one. Owned by the facade; any thread.
#pragma once

#include "util/osapi/IProcess.h"
#include "util/osapi/OsApiModule.h"

namespace util {
namespace osapi {

class Process : public OsApiModule, public IProcess {
public:
    explicit Process(OsApi* api) : OsApiModule(api) {}
    ~Process() override = default;

    // Not available on this platform: a warning and 0.
    virtual uint64_t getElapsedPeriod();
    virtual uint64_t getStartTime();
    uint64_t getCpuTime() override;
    using IProcess::getCpuTimes;
    Result getCpuTimes(uint64_t& general, uint64_t& eligible, uint64_t& assist) override;
};

}  // namespace osapi
}  // namespace util
