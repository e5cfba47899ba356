// Generic thread module: the calling thread's total CPU time from the finer
// queries, and a three-value query built on the two-value one. Owned by the
// facade; any thread (each measures itself).
#pragma once

#include "util/osapi/IThread.h"
#include "util/osapi/OsApiModule.h"

namespace util {
namespace osapi {

class Thread : public OsApiModule, public IThread {
public:
    explicit Thread(OsApi* api) : OsApiModule(api) {}
    ~Thread() override = default;

    uint64_t getCpuTime() override;
    using IThread::getCpuTimes;
    Result getCpuTimes(uint64_t& general, uint64_t& eligible, uint64_t& assist) override;
};

}  // namespace osapi
}  // namespace util
