/*
 * Turns running consumption counters into samples for time series. When sending is switched on, an
 * update has a visitor copy the handler's counters into a table, subtracts the table of the
 * previous measuring round and adds a sample for each figure that is not zero. The series of a key
 * are created the first time it has a difference and are then kept. configure has to come before
 * update, because it fetches the handler that is measured. The tables are members reused from
 * round to round without a lock, so two updates must not overlap.
 */
#include "agent/module/metrics/SelfMonitoringModule.h"

#include <array>
#include <cinttypes>
#include <cstring>
#include <sstream>
#include <unordered_map>

#include <boost/shared_ptr.hpp>

#include "agent/metrics/Dimensions.h"
#include "agent/metrics/MetricsDispatcher.h"
#include "agent/metrics/MetricsModule.h"
#include "agent/metrics/SummarySample.h"
#include "agent/metrics/TimeSeriesDefinition.h"
#include "agent/metrics/TimeSeriesObject.h"
#include "agent/metrics/TimeSeriesObjectKey.h"
#include "agent/metrics/WellKnownDimension.h"
#include "util/consumption/Descriptor.h"
#include "util/consumption/Handler.h"
#include "util/consumption/IVisitor.h"
#include "util/consumption/Measurement.h"
#include "util/consumption/StreamDumpVisitor.h"

namespace agent {
namespace module {
namespace metrics {

namespace {

using agent::metrics::TimeSeriesObject;
using util::consumption::Descriptor;
using util::consumption::Measurement;

const char* const MODULE_NAME = "agent::module::metrics::SelfMonitoringModule";
const char* const CONSUMPTION_LOGGING_FLAG = "debugEnableSelfMonitoringConsumptionLoggingNative";
const char* const SEND_TO_SERVER_FLAG = "selfMonitoringConsumptionSendToServer";
const std::uint16_t ASCII_CODE_PAGE = 367;
const double NANOS_TO_SECONDS = 1e-9;

// Equal keys must hash alike, so hashKey may depend on nothing beyond the kind, id and label that
// DescriptorEqual compares.
struct DescriptorHash {
    std::size_t operator()(const Descriptor& key) const {
        return static_cast<std::size_t>(util::consumption::hashKey(key));
    }
};
// The label is part of the identity: the same kind and id under two labels are two keys, each with
// its own totals and series.
struct DescriptorEqual {
    bool operator()(const Descriptor& left, const Descriptor& right) const {
        return left.kind == right.kind && left.id == right.id && left.label == right.label;
    }
};

typedef std::unordered_map<Descriptor, Measurement, DescriptorHash, DescriptorEqual> Totals;

// The five series of one key and the counter each takes, in the order the
// series are created.
enum Series { CPU_TIME, REAL_TIME, CALL_COUNT, CATEGORY_3, CATEGORY_4, SERIES_COUNT };
struct SeriesRow {
    std::int64_t metricId;
    // The figure of a difference; 0 gives no sample.
    double (*figure)(const Measurement&);
};
// Indexed by Series, so the rows must stay in the order of the enum. The metric ids do not follow
// that order: REAL_TIME is 2023, while CATEGORY_3 is 2021.
const SeriesRow SERIES[SERIES_COUNT] = {
    {2020,
     [](const Measurement& m) {
         // The nanoseconds are added as integers and scaled once: 1,200,000,000 user, 300,000,000
         // system and 0 general give 1.5 seconds.
         return static_cast<double>(m.userCpu + m.systemCpu + m.generalCpu) * NANOS_TO_SECONDS;
     }},
    {2023, [](const Measurement& m) { return static_cast<double>(m.realTime) * NANOS_TO_SECONDS; }},
    {2024, [](const Measurement& m) { return static_cast<double>(m.callCount); }},
    {2021, [](const Measurement& m) { return static_cast<double>(m.eligibleCpu) * NANOS_TO_SECONDS; }},
    {2022, [](const Measurement& m) { return static_cast<double>(m.assistCpu) * NANOS_TO_SECONDS; }},
};

typedef std::array<boost::shared_ptr<TimeSeriesObject>, SERIES_COUNT> Handles;

// Copies every visited node's counters into a table.
class ConsumptionDumper : public util::consumption::IVisitor {
public:
    explicit ConsumptionDumper(Totals& target) : target_(target) {}
    // Assignment overwrites, so a descriptor visited twice in one walk keeps the values of the
    // last visit.
    void visit(const Descriptor& node, const Measurement& values) override { target_[node] = values; }

private:
    // Not owned; the table must outlive the dumper.
    Totals& target_;
};

// Must list every counter that a figure in SERIES reads, since difference fills only these members
// of its result.
std::uint64_t Measurement::*const COUNTERS[] = {
    &Measurement::userCpu,   &Measurement::systemCpu, &Measurement::generalCpu, &Measurement::eligibleCpu,
    &Measurement::assistCpu, &Measurement::callCount, &Measurement::realTime,
};

// current - previous, counter by counter; false when a counter went down
// (a reused key or a reset accounting), which has no meaningful difference.
bool difference(const Measurement& current, const Measurement& previous, Measurement& delta) {
    for (auto counter : COUNTERS) {
        // Checked before subtracting because the counters are unsigned: 5 - 7 would wrap to a huge
        // value. On false, delta may be partly filled and must not be used.
        if (current.*counter < previous.*counter) return false;
        delta.*counter = current.*counter - previous.*counter;
    }
    return true;
}

// The source location that starts a debug line of this file.
std::string location(int line) {
    const char* file = __FILE__;
    const char* tail = std::strstr(file, "src/main/cpp/");
    std::ostringstream out;
    out << (tail != nullptr ? tail : file) << '(' << line << "): ";
    return out.str();
}

// The variable arguments are a chain of << operands, evaluated only when the target exists and has
// debug enabled, so they must have no side effects the code relies on. It is a macro so that
// __LINE__ is the line of the use.
#define SELF_MONITORING_DEBUG(target, ...)                                        \
    do {                                                                          \
        util::Log* debugLog_ = (target);                                          \
        if (debugLog_ != nullptr && debugLog_->isEnabled(util::Log::LOG_DEBUG)) { \
            std::ostringstream debugText_;                                        \
            debugText_ << location(__LINE__) << __VA_ARGS__;                      \
            debugLog_->log(util::Log::LOG_DEBUG, debugText_.str().c_str());       \
        }                                                                         \
    } while (false)

class SelfMonitoringModule : public agent::metrics::MetricsModule<Agent> {
public:
    SelfMonitoringModule(std::uint16_t samplesPerMessage, std::uint16_t interval)
        : samplesPerMessage_(samplesPerMessage), interval_(interval) {}

    agent::metrics::IMetricsDispatcher* createMetricsDispatcher() override {
        return new agent::metrics::MetricsDispatcher(MODULE_NAME);
    }
    const char* getDebugFlagName() const override { return "debugEnableSelfMonitoringMetricsLoggingNative"; }

    bool configure(agent::metrics::MetricsDispatcherSettings& settings) override {
        // Without an agent the handler stays empty, and measure then returns at once.
        if (agent_ != nullptr) consumptionHandler_ = agent_->getConsumptionHandler();
        settings.name = MODULE_NAME;
        settings.interval = interval_;
        settings.samplesPerMessage = samplesPerMessage_;
        return true;
    }

    void update(std::uint64_t now, std::uint64_t elapsed) override {
        util::FlagRegistry& flags = agent_->getFlagRegistry();
        util::Log* log = agent_->getLog();
        // The level is tested before the dump, so the text is not built when it would not be
        // logged. This output does not depend on the flag for sending.
        if (flags.getBoolFlag(CONSUMPTION_LOGGING_FLAG, false)->get() && consumptionHandler_ && log != nullptr &&
            log->isEnabled(util::Log::LOG_DEBUG)) {
            std::ostringstream table;
            util::consumption::dump(table, *consumptionHandler_);
            log->log(util::Log::LOG_DEBUG, table.str().c_str());
        }
        // Looked up on each update, so a change takes effect at the next one. While it is off the
        // previous totals stay as they are, and the first round after switching back on reports
        // the whole gap as one difference.
        if (flags.getBoolFlag(SEND_TO_SERVER_FLAG, false)->get()) {
            SELF_MONITORING_DEBUG(debugLog(), "measuring update at " << now << ", observation time " << elapsed);
            measure(now);
        } else {
            SELF_MONITORING_DEBUG(debugLog(), "Consumption reporting to tenant is disabled. Consider enabling '"
                                                  << SEND_TO_SERVER_FLAG << "' to true.");
        }
    }

private:
    util::Log* debugLog() const {
        return debugFlag_ && debugFlag_->get() && agent_ != nullptr ? agent_->getLog() : nullptr;
    }

    void measure(std::uint64_t now) {
        if (!consumptionHandler_) return;
        // After the swap of the last round this holds the older table, which must go before the
        // walk fills it again.
        currentTotals_.clear();
        ConsumptionDumper dumper(currentTotals_);
        consumptionHandler_->accept(dumper);
        deltas_.clear();
        for (const auto& entry : currentTotals_) {
            auto previous = previousTotals_.find(entry.first);
            if (previous == previousTotals_.end()) {
                // A key without previous totals reports all it has accumulated so far as its first
                // difference.
                deltas_.emplace(entry.first, entry.second);
                continue;
            }
            Measurement delta;
            // A key whose counters went back starts afresh from its new totals.
            if (difference(entry.second, previous->second, delta)) deltas_.emplace(entry.first, delta);
        }
        // The new totals become the base of the next round before any sample is added, so a
        // failure below does not make the same consumption count twice. With 2 s stored and 3.5 s
        // read, this round reports 1.5 s and the next starts from 3.5 s. A key absent from this
        // walk drops out and counts as new if it returns.
        currentTotals_.swap(previousTotals_);
        for (const auto& entry : deltas_) {
            const Handles& handles = handlesOf(entry.first);
            for (int series = 0; series < SERIES_COUNT; ++series) {
                const double figure = SERIES[series].figure(entry.second);
                // The exact comparison is sound: a zero counter converts to 0.0 and stays 0 when
                // scaled.
                if (figure != 0) handles[series]->addSample(agent::metrics::SummarySample::of(now, figure));
            }
        }
    }

    // The reference stays valid while other keys are added, because an unordered_map does not move
    // its elements on rehashing, and no entry is erased here.
    const Handles& handlesOf(const Descriptor& key) {
        auto found = handles_.find(key);
        if (found != handles_.end()) return found->second;
        Handles handles;
        // Stored only once all five exist: after a failure they are made again.
        for (int series = 0; series < SERIES_COUNT; ++series)
            handles[series] = createHandle(SERIES[series].metricId, key);
        const Handles& stored = handles_.emplace(key, handles).first->second;
        SELF_MONITORING_DEBUG(debugLog(), "created handles for (" << util::consumption::kindName(key.kind) << ", "
                                                                  << key.id << ", " << key.label << ")");
        return stored;
    }

    // Relies on the dispatcher, process id and process group instance id, none of which this class
    // sets, so they must be in place before the first measuring round.
    boost::shared_ptr<TimeSeriesObject> createHandle(std::int64_t metricId, const Descriptor& key) {
        SELF_MONITORING_DEBUG(debugLog(), "creating handle (id=" << metricId << ", PgiId=" << processGroupInstanceId_
                                                                 << ", tid=" << key.id << ", label=" << key.label
                                                                 << ")");
        agent::metrics::Dimensions dimensions;
        static_cast<void>(dimensions.addWellKnown(agent::metrics::PID, static_cast<std::uint64_t>(pid_)));
        static_cast<void>(dimensions.add("tid", "0x" + agent::metrics::toHex(key.id), ASCII_CODE_PAGE));
        static_cast<void>(dimensions.add("label", key.label, ASCII_CODE_PAGE));
        const agent::metrics::TimeSeriesObjectKey seriesKey(metricId, processGroupInstanceId_, dimensions);
        return dispatcher_->addTimeSeries(agent::metrics::TimeSeriesDefinition(seriesKey, 1, agent::metrics::AVERAGE));
    }

    boost::shared_ptr<util::consumption::Handler> consumptionHandler_;
    Totals currentTotals_;
    // Totals of the last measuring round, not of the last update: rounds skipped by the flag leave
    // them alone.
    Totals previousTotals_;
    Totals deltas_;
    // Kept apart from the totals, so a key that disappears and returns goes on with the series it
    // had.
    std::unordered_map<Descriptor, Handles, DescriptorHash, DescriptorEqual> handles_;
    std::uint16_t samplesPerMessage_;
    std::uint16_t interval_;
};

}  // namespace

std::unique_ptr<Module> createSelfMonitoringModule(std::uint16_t samplesPerMessage, std::uint16_t interval) {
    return std::make_unique<SelfMonitoringModule>(samplesPerMessage, interval);
}

}  // namespace metrics
}  // namespace module
}  // namespace agent
