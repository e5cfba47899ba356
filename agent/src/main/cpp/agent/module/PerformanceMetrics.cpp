/*
 * Turns operating-system readings into time series of one dispatcher. initialize attaches the
 * agent, sets up the dispatcher, creates the two providers and at last hands the dispatcher a
 * callback, through which a timer tick reaches sample. From there readings come in through the
 * virtual measure methods and go out as gauges for levels and as rates for counters, process
 * series under the process-group instance id and host series under the OS id. The sampling methods
 * use the agent pointer unchecked, so attach has to come before them.
 */
#include "agent/module/PerformanceMetrics.h"

#include <cmath>

#include <boost/format.hpp>

#include "agent/Agent.h"
#include "agent/AgentSettings.h"
#include "agent/metrics/MetricsDispatcherSettings.h"
#include "agent/metrics/OsiInformation.h"
#include "agent/metrics/SummarySample.h"
#include "agent/metrics/TimeSeriesDefinition.h"
#include "agent/metrics/TimeSeriesObject.h"
#include "agent/metrics/WellKnownDimension.h"
#include "osmetrics/ProcessMetricsProvider.h"
#include "osmetrics/SystemMetricsProvider.h"
#include "util/Log.h"
#include "util/OsApi.h"
#include "util/osapi/ICpu.h"

namespace agent {
namespace module {

namespace {

const char* const DEBUG_FLAG = "debugPerformanceMetricsNative";
const char* const DISABLE_PROCESS_FLAG = "debugDisableProcessMetricsNative";
const char* const DISABLE_HOST_FLAG = "debugDisableHostMetricsNative";
// Cumulative counters are booked as rates per second.
const std::uint64_t PER_SECOND = 1000;

double asDouble(std::uint64_t value) { return static_cast<double>(value); }

}  // namespace

PerformanceMetrics::PerformanceMetrics()
    : dispatcher_("PerformanceMetrics"), agent_(nullptr), osiId_(0), processGroupInstanceId_(0) {}

// The system provider goes first, then the process provider, then the dispatcher.
PerformanceMetrics::~PerformanceMetrics() {
    systemMetrics_.reset();
    processMetrics_.reset();
}

// Keeps a pointer, so the agent must outlive the sampling. Both ids are copied once: a later
// change in the agent does not reach the series until attach runs again.
void PerformanceMetrics::attach(Agent& agent) {
    agent_ = &agent;
    osiId_ = agent.getOsiId();
    processGroupInstanceId_ = agent.getProcessGroupInstanceId();
    debugLogger_.setLog(agent.getLog());
    debugLogger_.setDebugFlag(agent.getFlagRegistry().getBoolFlag(DEBUG_FLAG, false));
}

void PerformanceMetrics::initialize(Agent& agent) {
    attach(agent);
    util::FlagRegistry& flags = agent.getFlagRegistry();
    metrics::MetricsDispatcherSettings settings;
    metrics::makeMetricsDispatcherSettings(settings, agent, "PerformanceMetrics");
    dispatcher_.setDebugFlag(flags.getBoolFlag(DEBUG_FLAG, false));
    dispatcher_.initFromAgent(settings, agent);
    const boost::shared_ptr<util::consumption::Handler> handler = agent.getConsumptionHandler();
    osmetrics::ProviderOptions options;
    options.flagRegistry = &flags;
    systemMetrics_.reset();
    processMetrics_.reset(
        new osmetrics::ProcessMetricsProvider(agent.getLog(), handler, nullptr, "ProcessMetricsProvider", options));
    processMetrics_->setDebugFlag(flags.getBoolFlag("debugProcessMetricsNative", false));
    systemMetrics_.reset(
        new osmetrics::SystemMetricsProvider(agent.getLog(), handler, nullptr, "SystemMetricsProvider", options));
    systemMetrics_->setDebugFlag(flags.getBoolFlag("debugHostMetricsNative", false));
    // The last step, since the callback can run on the timer thread once sampling starts and reads
    // agent_ and both providers. It captures this, so the module must outlive the sampling.
    dispatcher_.startSampling([this](const metrics::IMetricsDispatcher&, std::uint64_t now) { sample(now); });
}

void PerformanceMetrics::setProcessEntry(std::int32_t processId, std::uint64_t cpuTimeNanos) {
    if (processMetrics_) processMetrics_->setProcessEntry(processId, cpuTimeNanos);
}

// Looks the flag up at every call with false as the default, so a flag nobody set leaves the
// collection running. Requires attach.
bool PerformanceMetrics::isFlagSet(const char* name) const {
    return agent_->getFlagRegistry().getBoolFlag(name, false)->get();
}

void PerformanceMetrics::sample(std::uint64_t now) {
    // Comes before both measurements and runs even when the flags switch them off. Its result is
    // dropped, so a failed refresh does not stop the sampling.
    static_cast<void>(agent_->getOsApi()->getCpu()->refreshCoreCountData());
    if (isFlagSet(DISABLE_PROCESS_FLAG)) {
        KESTROVA_LOGF(debugLogger_.getLog(), util::Log::LOG_DEBUG, "Process metrics collection is disabled (%s = true)",
                      DISABLE_PROCESS_FLAG);
    } else {
        sampleProcess(now);
    }
    // Independent of the process flag: either half can be off alone. Outside a standalone agent
    // the host is skipped without a log line.
    if (isFlagSet(DISABLE_HOST_FLAG)) {
        KESTROVA_LOGF(debugLogger_.getLog(), util::Log::LOG_DEBUG, "Host metrics collection is disabled (%s = true)",
                      DISABLE_HOST_FLAG);
    } else if (agent_->isStandalone()) {
        sampleHost(now);
    }
}

void PerformanceMetrics::addGauge(TimeseriesId::Enum metricId, std::uint64_t entityId, std::uint64_t now,
                                  double value) {
    dispatcher_.addTimeSeriesById(metricId, entityId, metrics::AVERAGE)
        ->addSample(metrics::SummarySample::of(now, value));
}

// The counter goes in as read, with PER_SECOND beside it; no difference from the previous sampling
// is taken in this class.
void PerformanceMetrics::addRate(TimeseriesId::Enum metricId, std::uint64_t entityId, std::uint64_t now, double value) {
    dispatcher_.addTimeSeriesById(metricId, entityId, metrics::AVERAGE)
        ->addSampleWithCount(metrics::SummarySample::of(now, value), PER_SECOND);
}

void PerformanceMetrics::sampleProcess(std::uint64_t now) {
    const bool standalone = agent_->isStandalone();
    // Outside a standalone agent only the CPU time goes, and only where the
    // agent asked for it: nothing to measure otherwise.
    if (!standalone && !agent_->getAgentSettings().workerProcessMetrics) return;
    const osmetrics::ProcessMetrics measured = measureProcess();
    const std::uint64_t entity = processGroupInstanceId_;
    // The quotient is taken in double, so fractions survive: a delta of 2500 is booked as 2.5, but
    // as 2500 in a standalone agent in Ordwin mode.
    const std::uint64_t divisor = standalone && agent_->isOrdwinMode() ? 1 : 1000;
    const double cpuTime = asDouble(measured.cpuTimeDelta) / asDouble(divisor);
    if (!standalone) {
        dispatcher_
            .addTimeSeriesById(TimeseriesId::PROCESS_GROUP_INSTANCE_PERFORMANCE_CPU_TIME_TOTAL, entity, metrics::SUM)
            ->addSample(metrics::SummarySample::of(now, cpuTime));
        return;
    }
    addGauge(TimeseriesId::PROCESS_GROUP_INSTANCE_PERFORMANCE_CPU_USAGE, entity, now, measured.cpuUsage);
    // SUM where the neighbours use AVERAGE: each value is a delta, so the values of an interval
    // add up.
    dispatcher_
        .addTimeSeriesById(TimeseriesId::PROCESS_GROUP_INSTANCE_PERFORMANCE_CPU_TIME_TOTAL, entity, metrics::SUM)
        ->addSample(metrics::SummarySample::of(now, cpuTime));
    addRate(TimeseriesId::PROCESS_GROUP_INSTANCE_PERFORMANCE_PAGE_FAULTS_COUNTER, entity, now,
            asDouble(measured.pageFaults));
    addGauge(TimeseriesId::PROCESS_GROUP_INSTANCE_PERFORMANCE_WORKING_SET_SIZE, entity, now,
             asDouble(measured.memoryUsed));
    // The added one stands for the process itself beside its workers: 4 workers give 5, none give
    // 1.
    addGauge(TimeseriesId::PROCESS_GROUP_INSTANCE_PERFORMANCE_PROCESS_COUNT, entity, now,
             static_cast<double>(measured.workerProcessCount) + 1);
}

void PerformanceMetrics::sampleHost(std::uint64_t now) {
    const osmetrics::SystemMetrics host = measureHost();
    const std::uint64_t entity = osiId_;
    addGauge(TimeseriesId::HOST_PERFORMANCE_CPU_LOAD, entity, now, host.loadAverage);
    // The five shares should fill 100 percent. 60 + 25 + 10 + 3 + 1 = 99 misses it by 1 and is
    // dropped, 99.75 passes, and a gap of exactly 0.5 is already too much. An all-zero reading is
    // dropped by the same check.
    const float total = host.user + host.system + host.idle + host.iowait + host.steal;
    if (std::fabs(total - 100.0f) >= CPU_TOLERANCE) {
        util::Log* log = debugLogger_.getLog();
        // Checked ahead of the formatting, so that the text is built only when it will be written.
        // Each %% in the pattern prints one percent sign: a total of 99 ends in (Total: 99%).
        if (log != nullptr && log->isEnabled(util::Log::LOG_WARNING)) {
            const std::string text =
                (boost::format(
                     "CPU utilization measures dropped. Exceeded the tolerance value of %1%%% (Total: %2%%%)") %
                 CPU_TOLERANCE % total)
                    .str();
            log->log(util::Log::LOG_WARNING, text.c_str());
        }
    } else {
        // All five or none: a partial or distorted breakdown never reaches the series.
        addGauge(TimeseriesId::HOST_PERFORMANCE_CPU_USER, entity, now, host.user);
        addGauge(TimeseriesId::HOST_PERFORMANCE_CPU_SYSTEM, entity, now, host.system);
        addGauge(TimeseriesId::HOST_PERFORMANCE_CPU_IDLE, entity, now, host.idle);
        addGauge(TimeseriesId::HOST_PERFORMANCE_CPU_IO_WAIT, entity, now, host.iowait);
        addGauge(TimeseriesId::HOST_PERFORMANCE_CPU_STEAL, entity, now, host.steal);
    }
    const util::osapi::MemoryData& memory = host.memory;
    // Unsigned arithmetic: the difference relies on the available bytes not exceeding the total.
    // With 16 GiB in all and 4 GiB available, 12 GiB are used and the share below is 25 percent.
    addGauge(TimeseriesId::HOST_PERFORMANCE_MEM_USED, entity, now, asDouble(memory.totalBytes - memory.availableBytes));
    addGauge(TimeseriesId::HOST_PERFORMANCE_MEM_AVAILABLE, entity, now, asDouble(memory.availableBytes));
    // A total of 0 gives a share of 0 instead of a division by zero.
    const float availableShare =
        memory.totalBytes == 0
            ? 0.0f
            : static_cast<float>(asDouble(memory.availableBytes) / asDouble(memory.totalBytes)) * 100.0f;
    addGauge(TimeseriesId::HOST_PERFORMANCE_MEM_PERCENTAGE_AVAILABLE, entity, now, availableShare);
    addGauge(TimeseriesId::HOST_PERFORMANCE_SWAP_USED, entity, now,
             asDouble(memory.swapTotalBytes - memory.swapFreeBytes));
    addGauge(TimeseriesId::HOST_PERFORMANCE_SWAP_AVAILABLE, entity, now, asDouble(memory.swapFreeBytes));
    // -1: the kernel gave no count; a rate of it would be nonsense.
    if (memory.majorPageFaults >= 0) {
        // The cast needs the check above it: -1 as unsigned would be 2^64 - 1.
        addRate(TimeseriesId::HOST_PERFORMANCE_PAGE_FAULTS_PER_SECOND, entity, now,
                asDouble(static_cast<std::uint64_t>(memory.majorPageFaults)));
    }
    // Sent even when the CPU breakdown was dropped or the mounts or interfaces could not be read.
    sendOsiInformation(host);
    if (host.mountsResult.isSuccess()) {
        for (const auto& mount : host.mounts) {
            // The dimension keeps the disks apart under one host entity. Its id comes from the
            // class that also builds the OsiInformation, so a change of the id scheme there moves
            // these series too.
            metrics::Dimensions dimensions;
            static_cast<void>(
                dimensions.addWellKnown(metrics::DISK, metrics::OsiInformation::getDiskId(entity, mount.first)));
            auto gauge = [&](TimeseriesId::Enum metricId, std::uint64_t value) {
                const metrics::TimeSeriesObjectKey key(metricId, entity, dimensions);
                dispatcher_.addTimeSeries(metrics::TimeSeriesDefinition(key, 1, metrics::AVERAGE))
                    ->addSample(metrics::SummarySample::of(now, asDouble(value)));
            };
            gauge(TimeseriesId::HOST_PERFORMANCE_DISK_USED_ON_OSI, mount.second.used);
            gauge(TimeseriesId::HOST_PERFORMANCE_DISK_AVAILABLE_ON_OSI, mount.second.available);
            const std::shared_ptr<const util::osapi::DiskIo> io = mount.second.io;
            // A mount without I/O counters keeps the two space gauges booked above and skips only
            // the four rates; the loop goes on with the next mount.
            if (!io) continue;
            auto rate = [&](TimeseriesId::Enum metricId, std::uint64_t value) {
                dispatcher_
                    .addTimeSeriesByKey(metrics::TimeSeriesObjectKey(metricId, entity, dimensions), metrics::AVERAGE)
                    ->addSampleWithCount(metrics::SummarySample::of(now, asDouble(value)), PER_SECOND);
            };
            rate(TimeseriesId::HOST_PERFORMANCE_DISK_READ_BYTES_ON_OSI, io->bytesRead);
            rate(TimeseriesId::HOST_PERFORMANCE_DISK_WRITE_BYTES_ON_OSI, io->bytesWritten);
            rate(TimeseriesId::HOST_PERFORMANCE_DISK_READ_OPERATIONS_ON_OSI, io->readCount);
            rate(TimeseriesId::HOST_PERFORMANCE_DISK_WRITE_OPERATIONS_ON_OSI, io->writeCount);
        }
    }
    if (host.interfacesResult.isSuccess()) {
        for (const auto& entry : host.interfaces) {
            // Made anew for each interface, so that its series carry the id of this interface
            // alone.
            metrics::Dimensions dimensions;
            static_cast<void>(dimensions.addWellKnown(
                metrics::NIC, metrics::OsiInformation::getNetworkInterfaceId(entity, entry.first)));
            auto rate = [&](TimeseriesId::Enum metricId, std::int64_t value) {
                dispatcher_
                    .addTimeSeriesByKey(metrics::TimeSeriesObjectKey(metricId, entity, dimensions), metrics::AVERAGE)
                    ->addSampleWithCount(metrics::SummarySample::of(now, asDouble(static_cast<std::uint64_t>(value))),
                                         PER_SECOND);
            };
            rate(TimeseriesId::HOST_PERFORMANCE_NET_IFC_RECEIVED_ON_OSI, entry.second.receivedBytes);
            rate(TimeseriesId::HOST_PERFORMANCE_NET_IFC_SENT_ON_OSI, entry.second.transmittedBytes);
        }
    }
}

// Without a provider, as after a bare attach, this gives default-constructed readings, which
// sampleProcess books like measured ones.
osmetrics::ProcessMetrics PerformanceMetrics::measureProcess() {
    return processMetrics_ ? processMetrics_->measure() : osmetrics::ProcessMetrics();
}

osmetrics::SystemMetrics PerformanceMetrics::measureHost() {
    return systemMetrics_ ? systemMetrics_->refreshAll() : osmetrics::SystemMetrics();
}

void PerformanceMetrics::sendOsiInformation(const osmetrics::SystemMetrics& host) {
    metrics::OsiInformation builder(*agent_);
    builder.setCpuCores(host.coreCounts);
    builder.setMemory(host.memory.totalBytes);
    builder.setDisks(host.mounts);
    builder.setNetworkInterfaces(host.interfaces);
    const util::Result sent = builder.send();
    // A failed send is only logged, so sampleHost still books the disk and network series. The
    // text goes through %s because a percent sign in it would otherwise be read as a format.
    if (!sent.isSuccess()) {
        KESTROVA_LOGF(debugLogger_.getLog(), util::Log::LOG_WARNING, "%s", sent.getMessage().c_str());
    }
}

}  // namespace module
}  // namespace agent
