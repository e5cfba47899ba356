// The process-metrics command (id 4): a cluster worker's process id and the
// user and system CPU time it used since it started, sent about once a
// second; the companion hands the total to its metrics contributor, so its
// process measurements cover every worker. Events are made, collected and
// sent on the worker's sub-path sender thread; the receiver runs on the
// companion's receiver thread and is owned by the multi-process handler.
#pragma once

#include <apr.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/shared_ptr.hpp>

#include "agent/multiprocess/CompanionEventReceiverBase.h"
#include "agent/multiprocess/WorkerEventBase.h"

namespace util {
class OsApi;
}

namespace agent {
namespace multiprocess {

class IMetricsContributor;

class CmdSendMetrics {
public:
    // pid, user time, system time, memory used.
    static constexpr std::size_t BODY_BYTES = 28;

    class Event : public WorkerEventBase {
    public:
        Event() = default;

        // Requires: sender is not null ("sender != 0").
        [[nodiscard]] bool send(IWorkerEventSender* sender) override;
        // The calling process: its id and CPU times from the OS interface. A
        // failed query leaves the times as they were.
        void collect(const boost::shared_ptr<util::OsApi>& osApi);
        // "4: { pid: .., cpuUser: .., cpuSys: .., memUsed: .. }".
        std::string toString() const;
        // pid -1, the counters 0.
        void reset();

        std::int32_t getPid() const { return pid_; }
        std::uint64_t getCpuUser() const { return cpuUser_; }
        std::uint64_t getCpuSys() const { return cpuSys_; }
        std::uint64_t getMemUsed() const { return memUsed_; }
        // The fields of a command body. Throws MalformedCommandException for
        // a body shorter than BODY_BYTES.
        void read(const apr_byte_t* body, std::size_t length);

    private:
        std::int32_t pid_ = -1;
        std::uint64_t cpuUser_ = 0;
        std::uint64_t cpuSys_ = 0;
        // Nothing measures it: always 0 when sent.
        std::uint64_t memUsed_ = 0;
    };

    class EventReceiver : public CompanionEventReceiverBase {
    public:
        // handler may be null (then nothing is logged).
        explicit EventReceiver(IMultiProcessHandler* handler = nullptr) : handler_(handler) {}

        // Hands pid and user + system time to the contributor (when set).
        void process(const apr_byte_t* body, std::size_t length) override;
        std::int32_t getCommandId() const override;
        // Not owned; null: the values are only logged.
        // Requires: the receiver thread is not running.
        void setMetricsContributor(IMetricsContributor* contributor) { contributor_ = contributor; }

    private:
        IMultiProcessHandler* handler_;
        IMetricsContributor* contributor_ = nullptr;
    };
};

}  // namespace multiprocess
}  // namespace agent
