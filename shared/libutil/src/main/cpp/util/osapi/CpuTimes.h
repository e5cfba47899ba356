// Shared rules of the process and thread CPU time queries.
#pragma once

#include <cstdint>

#include "util/Result.h"

namespace util {
namespace osapi {

class ICpuTimes;

// Whether CPU time splits into general, eligible and assist time; never on Linux.
bool hasAssistCpuTimes();

namespace detail {

// general = user + system, eligible = assist = 0, when the two-value query works.
Result combineCpuTimes(ICpuTimes& module, uint64_t& general, uint64_t& eligible, uint64_t& assist);

// The three-value total, else the two-value total, else 0.
uint64_t totalCpuTime(ICpuTimes& module);

}  // namespace detail
}  // namespace osapi
}  // namespace util
