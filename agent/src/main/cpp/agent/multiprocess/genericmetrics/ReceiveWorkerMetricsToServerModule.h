// The companion's module for the generic metrics of its workers: the
// receiver of command 5 queues each worker's samples, and every sampling tick
// of the module's own metrics dispatcher books all queued samples, so that
// equal keys of several workers end in one series for the whole cluster.
// Owned by the multi-process handler; process runs on the companion's
// receiver thread, update on the dispatcher's sampling thread; the queue of
// received batches is the only state they share (under a spin lock).
#pragma once

#include <apr.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "agent/Agent.h"
#include "agent/metrics/MetricsModule.h"
#include "agent/multiprocess/CompanionEventReceiverBase.h"
#include "agent/multiprocess/genericmetrics/SampleEntry.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"

namespace agent {
namespace multiprocess {

class IMultiProcessHandler;

namespace genericmetrics {

class ReceiveWorkerMetricsToServerModule : public CompanionEventReceiverBase, public metrics::MetricsModule<Agent> {
public:
    // handler: whose communication flag and log the reception lines use; may be null.
    ReceiveWorkerMetricsToServerModule(std::uint16_t samplesPerReport, std::uint16_t samplingInterval,
                                       IMultiProcessHandler* handler = nullptr);
    ~ReceiveWorkerMetricsToServerModule() override;

    // The template's set-up; batches are taken from then on.
    void initialize(Agent& agent) override;

    // Queues the body's samples as one batch for the next sampling tick; a
    // body without samples adds none. Until the module samples, batches are
    // dropped (nothing would ever book them). Throws
    // MalformedCommandException for a body that runs past its length.
    void process(const apr_byte_t* body, std::size_t length) override;
    std::int32_t getCommandId() const override;

    metrics::IMetricsDispatcher* createMetricsDispatcher() override;
    // "debugEnableGenericMetricsProviderLoggingNative".
    const char* getDebugFlagName() const override;
    // The module's name, its samples per report and sampling interval.
    [[nodiscard]] bool configure(metrics::MetricsDispatcherSettings& settings) override;
    // Books every queued batch in arrival order.
    void update(std::uint64_t now, std::uint64_t elapsed) override;

    // Batches received and not booked yet.
    std::size_t getQueuedBatchCount();

private:
    struct Batch {
        std::vector<SampleEntry> samples;
        // The dispatcher's time at arrival; kept, not used for booking.
        std::uint64_t arrival;
    };

    IMultiProcessHandler* handler_;
    const std::uint16_t samplesPerReport_;
    const std::uint16_t samplingInterval_;
    std::atomic<bool> sampling_{false};
    util::SpinLock lock_;
    std::vector<Batch> incoming_ KESTROVA_GUARDED_BY(lock_);
    // The sampling thread's side of the exchange.
    std::vector<Batch> processing_;
};

}  // namespace genericmetrics
}  // namespace multiprocess
}  // namespace agent
