// Where the companion hands the CPU time a cluster worker reported, so that
// its process measurements cover the whole cluster. Implemented by the path
// agent; called on the companion's receiver thread.
#pragma once

#include <cstdint>

namespace agent {
namespace multiprocess {

class IMetricsContributor {
public:
    virtual ~IMetricsContributor() = default;
    // cpuTimeNanos: user and system time of the worker since it started.
    virtual void contribute(std::int32_t processId, std::uint64_t cpuTimeNanos) = 0;
};

}  // namespace multiprocess
}  // namespace agent
