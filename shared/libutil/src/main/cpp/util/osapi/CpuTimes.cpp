/*
 * Reduces the CPU time queries of an ICpuTimes module to common forms: combineCpuTimes builds the
 * three-value answer from the two-value one, and totalCpuTime adds up whichever query succeeds.
 */
#include "util/osapi/CpuTimes.h"

#include "util/osapi/ICpuTimes.h"

namespace util {
namespace osapi {

bool hasAssistCpuTimes() { return false; }

namespace detail {

Result combineCpuTimes(ICpuTimes& module, uint64_t& general, uint64_t& eligible, uint64_t& assist) {
    uint64_t user = 0;
    uint64_t system = 0;
    Result result = module.getCpuTimes(user, system);
    // The outputs are not touched when the query fails.
    if (!result.isSuccess()) return result;
    general = user + system;
    eligible = 0;
    assist = 0;
    return result;
}

uint64_t totalCpuTime(ICpuTimes& module) {
    uint64_t general = 0;
    uint64_t eligible = 0;
    uint64_t assist = 0;
    // Eligible time is not added to the sum.
    if (module.getCpuTimes(general, eligible, assist).isSuccess()) return general + assist;
    uint64_t user = 0;
    uint64_t system = 0;
    if (module.getCpuTimes(user, system).isSuccess()) return user + system;
    // Callers cannot tell this 0 from a real total of 0.
    return 0;
}

}  // namespace detail
}  // namespace osapi
}  // namespace util
