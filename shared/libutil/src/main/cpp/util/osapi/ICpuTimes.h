// CPU time used by the process or by the calling thread, in nanoseconds: the
// operations that the process and thread areas of the OS facade share.
#pragma once

#include <cstdint>

#include "util/Result.h"

namespace util {
namespace osapi {

class ICpuTimes {
public:
    virtual ~ICpuTimes() = default;
    // Total CPU time; 0 when nothing could be measured.
    virtual uint64_t getCpuTime() = 0;
    virtual Result getCpuTimes(uint64_t& user, uint64_t& system) = 0;
    virtual Result getCpuTimes(uint64_t& general, uint64_t& eligible, uint64_t& assist) = 0;
};

}  // namespace osapi
}  // namespace util
