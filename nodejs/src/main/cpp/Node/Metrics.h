// The common base of the Node.js metric groups (event loop, garbage
// collection, heap): binds a group to the Node metrics processor and its
// dispatcher, creates the group's series, runs one sampling step and writes
// the optional debug lines. The processor owns one object per group.
// Statistics are fed on the JavaScript and thread-pool threads under lock_;
// initialize, update and the series belong to the processor's threads
// (series are created before sampling starts or by the sampling step).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "agent/metrics/AggregationType.h"
#include "agent/metrics/TimeSeriesDefinition.h"
#include "util/SpinLock.h"

namespace agent {
namespace metrics {
class TimeSeriesObject;
}
}  // namespace agent
namespace util {
class Log;
}

namespace Node {

class MetricsProcessor;

class Metrics {
public:
    typedef boost::shared_ptr<agent::metrics::TimeSeriesObject> Series;
    // Extra dimensions of a key: key text and US-ASCII value text.
    typedef std::initializer_list<std::pair<const char*, const char*>> ExtraDimensions;

    // name: the group's name in the debug lines; a literal.
    explicit Metrics(const char* name) : name_(name) {}
    virtual ~Metrics() = default;
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    // Binds the group and creates its series; once, before sampling starts.
    void initialize(MetricsProcessor& processor, std::uint64_t entityId);
    // One sampling step at the dispatcher's time: nothing while the group is
    // unprepared; else measure, then the debug lines. A failure of measure is
    // a warning and ends the step normally.
    void update(std::uint64_t time);
    // The debug flag of the processor is on.
    bool isDebugEnabled() const;
    // The header line (once per process) and a value line at level 7, while
    // debugging is on and the group has series.
    void logValues();

    // A definition reported at every period: the id, entity id, aggregation,
    // with the process-id dimension when asked, and the extra dimensions.
    agent::metrics::TimeSeriesDefinition makeKey(std::int64_t id, agent::metrics::AggregationType aggregation,
                                                 bool withProcessId, ExtraDimensions extra = {}) const;
    // Asks the processor's dispatcher for the series and lists it; an empty
    // reference without a processor or dispatcher.
    Series addTimeSeries(const agent::metrics::TimeSeriesDefinition& definition);
    Series addTimeSeries(std::int64_t id, agent::metrics::AggregationType aggregation, bool withProcessId) {
        return addTimeSeries(makeKey(id, aggregation, withProcessId));
    }

    const char* getName() const { return name_; }
    bool isPrepared() const { return prepared_; }
    // The series created through addTimeSeries, in creation order.
    const std::vector<Series>& getTimeSeries() const { return timeSeries_; }

protected:
    // Creates the group's series; false (after a warning) when it failed.
    [[nodiscard]] virtual bool prepareTimeSeries() = 0;
    // Books the statistics gathered since the previous step with the time stamp.
    virtual void measure(std::uint64_t time) = 0;

    // A sample into the series (nothing for an empty reference); minimum and
    // maximum default to the value.
    static void book(const Series& series, std::uint64_t time, double value) {
        book(series, time, value, value, value);
    }
    static void book(const Series& series, std::uint64_t time, double value, double min, double max);
    // The Node agent's log, null without one.
    util::Log* getLog() const;
    MetricsProcessor* getProcessor() const { return processor_; }

    // Guards no field of this class: the series state of each kind of
    // metrics, which lives in the subclasses.
    util::SpinLock lock_;

private:
    std::vector<Series> timeSeries_;
    bool headerPending_ = true;
    bool prepared_ = false;
    std::uint64_t entityId_ = 0;
    const char* name_;
    MetricsProcessor* processor_ = nullptr;
};

}  // namespace Node
