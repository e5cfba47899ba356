/*
 * Passes the thread's CPU time queries to the same helpers that the process module uses, with
 * itself as source.
 */
#include "util/osapi/Thread.h"

#include "util/osapi/CpuTimes.h"

namespace util {
namespace osapi {

uint64_t Thread::getCpuTime() { return detail::totalCpuTime(*this); }

Result Thread::getCpuTimes(uint64_t& general, uint64_t& eligible, uint64_t& assist) {
    return detail::combineCpuTimes(*this, general, eligible, assist);
}

}  // namespace osapi
}  // namespace util
