#include "correlation/SharedCorrelationState.h"

#include <unistd.h>

#include "util/AprException.h"

namespace correlation {

SharedCorrelationState::SharedCorrelationState(util::ISelfMonitoring* selfMonitoring)
    : CorrelationState(selfMonitoring), segment_(nullptr), statistics_(nullptr), creatorProcessId_(getpid()) {
    util::AprException::check(apr_shm_create(&segment_, sizeof(PathStatistics), nullptr, pool_.get()),
                              "apr_shm_create");
    statistics_ = static_cast<PathStatistics*>(apr_shm_baseaddr_get(segment_));
    for (int word = 0; word <= PathStatistics::SKIPPED_ATTACHMENT_POOL; ++word) statistics_->words[word] = 0;
    statistics_->statisticsPeriodStart = 0;
    statistics_->warningPeriodStart = 0;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    statistics_->words[PathStatistics::WARNING_PATH_HANDLE_NOT_VALID] = 0;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    statistics_->words[PathStatistics::WARNING_CANNOT_ADD_ATTACHMENT] = 0;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    registerStatisticsCounters();
}

SharedCorrelationState::~SharedCorrelationState() {
    unregisterStatisticsCounters();
    statistics_ = nullptr;
    (void)apr_shm_destroy(segment_);
}

}  // namespace correlation
