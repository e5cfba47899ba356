/*
 * Places one statistics record in anonymous shared memory, clears it before the counters are
 * registered, and takes the counters away again before the segment is destroyed.
 */
#include "correlation/SharedCorrelationState.h"

#include <unistd.h>

#include "util/AprException.h"

namespace correlation {

SharedCorrelationState::SharedCorrelationState(util::ISelfMonitoring* selfMonitoring)
    : CorrelationState(selfMonitoring), segment_(nullptr), statistics_(nullptr), creatorProcessId_(getpid()) {
    util::AprException::check(apr_shm_create(&segment_, sizeof(PathStatistics), nullptr, pool_.get()),
                              "apr_shm_create");
    statistics_ = static_cast<PathStatistics*>(apr_shm_baseaddr_get(segment_));
    // No other thread or process sees the record before the constructor ends.
    for (uint32_t& word : statistics_->words) word = 0;
    statistics_->statisticsPeriodStart = 0;
    statistics_->warningPeriodStart = 0;
    registerStatisticsCounters();
}

SharedCorrelationState::~SharedCorrelationState() {
    // Comes while the record is still mapped: the next steps make getStatistics() return null and
    // then give the memory back.
    unregisterStatisticsCounters();
    statistics_ = nullptr;
    (void)apr_shm_destroy(segment_);
}

}  // namespace correlation
