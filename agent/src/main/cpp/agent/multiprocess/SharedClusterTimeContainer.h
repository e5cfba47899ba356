// The cluster time base of a cluster of forked workers, in 24 bytes of
// anonymous shared memory (lock word, base tick, base cluster milliseconds)
// created before the workers fork, so that all project from one base. The
// lock word follows the atomic read-write lock protocol across processes.
// Owned by the cluster time provider; any thread of any process.
#pragma once

#include <apr_shm.h>
#include <sys/types.h>

#include "agent/IClusterTimeContainer.h"
#include "util/AprPool.h"

namespace agent {
namespace multiprocess {

class SharedClusterTimeContainer : public IClusterTimeContainer {
public:
    // Throws util::AprException when the shared memory cannot be created.
    SharedClusterTimeContainer();
    ~SharedClusterTimeContainer() override;
    SharedClusterTimeContainer(const SharedClusterTimeContainer&) = delete;
    SharedClusterTimeContainer& operator=(const SharedClusterTimeContainer&) = delete;

    bool isAvailable() override;
    void set(apr_int64_t tick, apr_int64_t clusterMillis) override;
    void get(apr_int64_t& tick, apr_int64_t& clusterMillis) override;

private:
    struct Block;

    util::AprPool pool_;
    apr_shm_t* memory_ = nullptr;
    Block* block_ = nullptr;
    pid_t creator_;
};

}  // namespace multiprocess
}  // namespace agent
