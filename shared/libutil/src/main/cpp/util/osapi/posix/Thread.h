// The POSIX thread module: CPU times of the calling thread from getrusage and
// clock_gettime. Owned by the facade; any thread; no allocation on success.
#pragma once

#include "util/osapi/Thread.h"

namespace util {
namespace osapi {
namespace posix {

class Thread : public osapi::Thread {
public:
    explicit Thread(OsApi* api) : osapi::Thread(api) {}
    ~Thread() override = default;

    Result getCpuTimes(uint64_t& user, uint64_t& system) override;
    Result getCpuTimes(uint64_t& general, uint64_t& eligible, uint64_t& assist) override;
};

}  // namespace posix
}  // namespace osapi
}  // namespace util
