// The correlation state whose path statistics live in anonymous shared memory,
// created before the agent forks its cluster workers so that parent and
// workers count into one record. Owned by the path agent; counters may be
// changed from any thread of any process that inherited the mapping.
#pragma once

#include <apr_shm.h>

#include "correlation/CorrelationState.h"
#include "util/AprPool.h"

namespace correlation {

class SharedCorrelationState : public CorrelationState {
public:
    // Registers the counters with selfMonitoring (may be null). Throws
    // util::AprException when the shared memory cannot be created.
    explicit SharedCorrelationState(util::ISelfMonitoring* selfMonitoring);
    ~SharedCorrelationState() override;

    PathStatistics* getStatistics() override { return statistics_; }
    // The process that created the shared record.
    int getCreatorProcessId() const { return creatorProcessId_; }

private:
    util::AprPool pool_;
    apr_shm_t* segment_;
    PathStatistics* statistics_;
    int creatorProcessId_;
};

}  // namespace correlation
