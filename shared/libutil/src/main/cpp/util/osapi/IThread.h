// The thread area of the OS facade: CPU time used by the calling thread, in
// nanoseconds.
#pragma once

#include <cstdint>

#include "util/Result.h"

namespace util {
namespace osapi {

class IThread {
public:
    virtual ~IThread() = default;
    // Total CPU time; 0 when nothing could be measured.
    virtual uint64_t getCpuTime() = 0;
    virtual Result getCpuTimes(uint64_t& user, uint64_t& system) = 0;
    virtual Result getCpuTimes(uint64_t& general, uint64_t& eligible, uint64_t& assist) = 0;
};

}  // namespace osapi
}  // namespace util
