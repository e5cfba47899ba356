/*
 * Passes worker samples from the receiving thread to the sampling thread through two vectors of
 * batches. process parses a body into a batch of its own and appends it to incoming_; update swaps
 * that vector with processing_ and books the entries through addMetric without holding the lock.
 * initialize has to run first, as batches are dropped until it has set the sampling flag.
 */
#include "agent/multiprocess/genericmetrics/ReceiveWorkerMetricsToServerModule.h"

#include <string>
#include <utility>

#include "agent/metrics/ManagedMetricsDispatcher.h"
#include "agent/metrics/MetricsDispatcherSettings.h"
#include "agent/multiprocess/CommandIds.h"
#include "agent/multiprocess/IMultiProcessHandler.h"
#include "agent/multiprocess/genericmetrics/AddMetric.h"
#include "agent/multiprocess/genericmetrics/Event.h"
#include "util/AgentLog.h"
#include "util/LockGuard.h"

namespace agent {
namespace multiprocess {
namespace genericmetrics {

namespace {

const char* const MODULE_NAME = "agent::multiprocess::genericmetrics::ReceiveWorkerMetricsToServerModule";
// The lines' prefixes, the same on every build.
const char* const PROCESS_SIGNATURE =
    "void agent::multiprocess::genericmetrics::ReceiveWorkerMetricsToServerModule::Impl::process(util::Log*, const "
    "apr_byte_t*, agent::metrics::IMetricsDispatcher&): ";
const char* const MEASURE_SIGNATURE =
    "void agent::multiprocess::genericmetrics::ReceiveWorkerMetricsToServerModule::Impl::measure(util::Log*, "
    "agent::metrics::IMetricsDispatcher&): ";

// A null log switches the line off; process and update use this to apply their own flags once at
// the start.
void debugLine(util::Log* log, const char* signature, const std::string& text) {
    if (log != nullptr && log->isEnabled(util::Log::LOG_DEBUG)) {
        log->log(util::Log::LOG_DEBUG, (signature + text).c_str());
    }
}

}  // namespace

ReceiveWorkerMetricsToServerModule::ReceiveWorkerMetricsToServerModule(std::uint16_t samplesPerReport,
                                                                       std::uint16_t samplingInterval,
                                                                       IMultiProcessHandler* handler)
    : handler_(handler), samplesPerReport_(samplesPerReport), samplingInterval_(samplingInterval) {}

ReceiveWorkerMetricsToServerModule::~ReceiveWorkerMetricsToServerModule() = default;

void ReceiveWorkerMetricsToServerModule::initialize(Agent& agent) {
    MetricsModule<Agent>::initialize(agent);
    // Set last, because process goes on to use dispatcher_ as soon as it reads true.
    sampling_.store(true);
}

void ReceiveWorkerMetricsToServerModule::process(const apr_byte_t* body, std::size_t length) {
    // Reception lines follow the handler's communication flag and log, while update uses the
    // module's own debug flag and the agent's log.
    util::Log* log = handler_ != nullptr && handler_->isCommunicationLogged() ? handler_->getLog() : nullptr;
    if (body == nullptr) {
        debugLine(log, PROCESS_SIGNATURE, "received 0 bytebuffer, returning");
        return;
    }
    debugLine(log, PROCESS_SIGNATURE, "deserializing bytebuffer");
    // Parsed into a local batch before the lock is taken: a malformed body throws without touching
    // the queue, and the sampling thread never waits for parsing.
    Batch batch;
    deserializeSamples(body, length, batch.samples);
    if (batch.samples.empty()) {
        debugLine(log, PROCESS_SIGNATURE, "no sampleData in bytebuffer, returning");
        return;
    }
    debugLine(log, PROCESS_SIGNATURE, "bytebuffer parsed into " + std::to_string(batch.samples.size()) + " samples");
    // Comes after the parsing, so a malformed body throws even while samples are being dropped.
    if (!sampling_.load()) {
        debugLine(log, PROCESS_SIGNATURE, "not sampling, samples dropped");
        return;
    }
    batch.arrival = dispatcher_->getCurrentTimeMillis();
    debugLine(log, PROCESS_SIGNATURE, "got timestamp " + std::to_string(batch.arrival));
    util::LockGuard guard(lock_);
    incoming_.push_back(std::move(batch));
    debugLine(log, PROCESS_SIGNATURE, "added data to queue, now with " + std::to_string(incoming_.size()) + " entries");
}

std::int32_t ReceiveWorkerMetricsToServerModule::getCommandId() const { return commandid::GENERIC_METRICS; }

metrics::IMetricsDispatcher* ReceiveWorkerMetricsToServerModule::createMetricsDispatcher() {
    return new metrics::ManagedMetricsDispatcher(MODULE_NAME);
}

const char* ReceiveWorkerMetricsToServerModule::getDebugFlagName() const {
    return "debugEnableGenericMetricsProviderLoggingNative";
}

bool ReceiveWorkerMetricsToServerModule::configure(metrics::MetricsDispatcherSettings& settings) {
    settings.name = MODULE_NAME;
    settings.samplesPerMessage = samplesPerReport_;
    settings.interval = samplingInterval_;
    return true;
}

// Both time arguments are ignored; what gets booked depends only on what has been queued.
void ReceiveWorkerMetricsToServerModule::update(std::uint64_t, std::uint64_t) {
    util::Log* log = debugFlag_ && debugFlag_->get() && agent_ != nullptr ? agent_->getLog() : nullptr;
    {
        util::LockGuard guard(lock_);
        // The swap exchanges the vectors' buffers, so the lock is held equally briefly for one
        // batch or a thousand. processing_ was emptied by the previous run, which leaves incoming_
        // empty. With A and B queued, both are booked now, and a C arriving meanwhile waits for
        // the next tick.
        incoming_.swap(processing_);
    }
    debugLine(log, MEASURE_SIGNATURE, "processing " + std::to_string(processing_.size()) + " elements");
    for (const Batch& batch : processing_) {
        // The order within a batch must stay, since DELTA and RATE depend on the sample that came
        // before in the series.
        for (const SampleEntry& entry : batch.samples) {
            addMetric(log, *dispatcher_, entry.strategy, entry.key, entry.sample);
        }
    }
    // Needed before the next swap, which would otherwise put the booked batches back into
    // incoming_ to be booked again.
    processing_.clear();
}

// Batches that a running update has already swapped out are not counted.
std::size_t ReceiveWorkerMetricsToServerModule::getQueuedBatchCount() {
    util::LockGuard guard(lock_);
    return incoming_.size();
}

}  // namespace genericmetrics
}  // namespace multiprocess
}  // namespace agent
