// The agent state of a cluster of forked workers: the four flags in anonymous
// shared memory created before the workers fork, so every process sees and
// changes the same flags. Owned by the agent's private state; any thread of
// any process of the cluster.
#pragma once

#include <apr_shm.h>
#include <sys/types.h>

#include "agent/StateFlags.h"
#include "util/AprPool.h"

namespace agent {
namespace multiprocess {

class SharedAgentState : public StateFlags {
public:
    // Throws util::AprException when the shared memory cannot be created.
    SharedAgentState();
    ~SharedAgentState() override;
    SharedAgentState(const SharedAgentState&) = delete;
    SharedAgentState& operator=(const SharedAgentState&) = delete;

    pid_t getCreator() const { return creator_; }

private:
    util::AprPool pool_;
    apr_shm_t* memory_ = nullptr;
    pid_t creator_;
};

}  // namespace multiprocess
}  // namespace agent
