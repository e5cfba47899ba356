// The POSIX process module: CPU times of the whole process from getrusage and
// clock_gettime. Owned by the facade; any thread; no allocation on success.
#pragma once

#include "util/osapi/Process.h"

namespace util {
namespace osapi {
namespace posix {

class Process : public osapi::Process {
public:
    explicit Process(OsApi* api) : osapi::Process(api) {}
    ~Process() override = default;

    Result getCpuTimes(uint64_t& user, uint64_t& system) override;
    Result getCpuTimes(uint64_t& general, uint64_t& eligible, uint64_t& assist) override;
};

}  // namespace posix
}  // namespace osapi
}  // namespace util
