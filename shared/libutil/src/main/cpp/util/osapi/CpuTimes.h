// Shared rules of the process and thread CPU time queries.
#pragma once

#include <cstdint>

#include "util/Result.h"

namespace util {
namespace osapi {

// Whether CPU time splits into general, eligible and assist time; never on Linux.
bool hasAssistCpuTimes();

namespace detail {

// general = user + system, eligible = assist = 0, when the two-value query works.
template <class Module>
Result combineCpuTimes(Module& module, uint64_t& general, uint64_t& eligible, uint64_t& assist) {
    uint64_t user = 0;
    uint64_t system = 0;
    Result result = module.getCpuTimes(user, system);
    if (!result.isSuccess()) return result;
    general = user + system;
    eligible = 0;
    assist = 0;
    return result;
}

// The three-value total, else the two-value total, else 0.
template <class Module>
uint64_t totalCpuTime(Module& module) {
    uint64_t general = 0;
    uint64_t eligible = 0;
    uint64_t assist = 0;
    if (module.getCpuTimes(general, eligible, assist).isSuccess()) return general + assist;
    uint64_t user = 0;
    uint64_t system = 0;
    if (module.getCpuTimes(user, system).isSuccess()) return user + system;
    return 0;
}

}  // namespace detail
}  // namespace osapi
}  // namespace util
