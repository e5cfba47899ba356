/*
 * Collects samples into registered time series and builds protobuf messages from them once per
 * send period. After init, startSampling registers a handler with the periodic message center; its
 * calls pass through a TickGate into tick, which runs the measure function and, when the period is
 * due, has composeAndAdvance build a message from the due series. stopSampling and the destructor
 * close the gate, which cuts the handler off from the dispatcher. Messages under construction are
 * held by owners, so an exception midway frees what was built.
 */
#include "agent/metrics/MetricsDispatcher.h"

#include <memory>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "agent/Agent.h"
#include "agent/communication/Message.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/MessageOperations.h"
#include "agent/communication/PeriodicMessageCenter.h"
#include "agent/communication/PeriodicTaskHandlers.h"
#include "agent/metrics/TimeSeriesObject.h"
#include "protocols/messages/timeseries.pb-c.h"
#include "util/BaseException.h"
#include "util/IClockProvider.h"
#include "util/ITimeProvider.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"
#include "util/ThrowWithLocation.h"

namespace agent {
namespace metrics {

namespace {

using communication::Message;
using communication::MessageAllocator;

// A late tick (at least this long after its period ended) composes before it
// measures, so that its samples open the next period.
constexpr std::uint64_t LATE_TICK_MILLIS = 5000;
// The period length is computed as if ticks came this many milliseconds times the interval apart;
// with interval 1 and 6 samples per message a period is 60000 ms.
constexpr std::uint64_t SAMPLING_MILLIS = 10000;

// The C message structs have no destructors, so this deleter frees a message when its owner goes
// out of scope, also during an exception. unique_ptr does not call it for null.
struct FreeMessage {
    void operator()(ProtobufCMessage* message) const { MessageAllocator::freeUnpacked(message); }
};
typedef std::unique_ptr<ProtobufCMessage, FreeMessage> MessageOwner;

using StatCounter = Message<Protocols__Messages__Timeseries__StatCounterDataPoint,
                            protocols__messages__timeseries__stat_counter_data_point__init>;

// The message forms: the agent forms name a series by its metric id, the
// plugin forms by its name in the dispatcher's code page.
struct ByMetricId {
    template <class Item>
    static void setIdentifier(Item& item, const TimeSeriesObjectKey& key, std::uint16_t, MessageAllocator&) {
        item->tsidentifier = key.getMetricId();
    }
};
struct ByName {
    template <class Item>
    static void setIdentifier(Item& item, const TimeSeriesObjectKey& key, std::uint16_t codePage,
                              MessageAllocator& allocator) {
        item->tsidentifier =
            communication::detail::createString(allocator, key.getName().data(), key.getName().size(), codePage);
    }
};

// Each form bundles the message types of one wire shape with its way of naming a series, so that
// one compose template serves both the agent and the plugin variant.
struct AgentTimeSeriesForm : ByMetricId {
    using Event = Message<Protocols__Messages__Timeseries__AgentTimeseriesMessage3,
                          protocols__messages__timeseries__agent_timeseries_message3__init>;
    using List = Message<Protocols__Messages__Timeseries__AgentMetricList3,
                         protocols__messages__timeseries__agent_metric_list3__init>;
    using Item = Message<Protocols__Messages__Timeseries__AgentMetricItem3,
                         protocols__messages__timeseries__agent_metric_item3__init>;
};
struct PluginTimeSeriesForm : ByName {
    using Event = Message<Protocols__Messages__Timeseries__PluginTimeseriesMessage,
                          protocols__messages__timeseries__plugin_timeseries_message__init>;
    using List = Message<Protocols__Messages__Timeseries__PluginMetricList,
                         protocols__messages__timeseries__plugin_metric_list__init>;
    using Item = Message<Protocols__Messages__Timeseries__PluginMetricItem,
                         protocols__messages__timeseries__plugin_metric_item__init>;
};
// Here the event is itself the list, so composeMeasurements returns the list it filled; the time
// series forms wrap the list in a separate event.
struct AgentMeasurementForm : ByMetricId {
    using Event = Message<Protocols__Messages__Timeseries__AgentMeasurementV3List,
                          protocols__messages__timeseries__agent_measurement_v3_list__init>;
    using List = Event;
    using Item = Message<Protocols__Messages__Timeseries__AgentMeasurementV3,
                         protocols__messages__timeseries__agent_measurement_v3__init>;
};
struct PluginMeasurementForm : ByName {
    using Event = Message<Protocols__Messages__Timeseries__PluginMeasurementList,
                          protocols__messages__timeseries__plugin_measurement_list__init>;
    using List = Event;
    using Item = Message<Protocols__Messages__Timeseries__PluginMeasurement,
                         protocols__messages__timeseries__plugin_measurement__init>;
};

// The content type a message type names by the default of its contentType field.
template <class Struct, void (*Init)(Struct*)>
communication::ContentType defaultContentType(Message<Struct, Init>*) {
    // The pointer argument only selects the template types and is not read, so callers pass null.
    // The value comes from a local struct that Init fills with the defaults.
    Struct probe;
    Init(&probe);
    return probe.contenttype;
}

// A new item of the form with the entity, the identifier and the dimensions
// of a series; owner holds it until it is appended.
template <class Form>
typename Form::Item createItem(const TimeSeriesObjectKey& key, std::uint16_t codePage, MessageAllocator& allocator,
                               MessageOwner& owner) {
    typename Form::Item item = Form::Item::create(allocator);
    // Ownership starts before the identifier and the dimensions are added, because both can throw;
    // the item is then freed with whatever it already holds. The returned item and owner refer to
    // the same message.
    owner.reset(item.base());
    item->has_monitoredentityid = 1;
    item->monitoredentityid = key.getEntityId();
    Form::setIdentifier(item, key, codePage, allocator);
    using Struct = typename Form::Item::MessageType;
    for (const Dimensions::Entry& entry : key.getDimensions()) {
        item.append(allocator, &Struct::n_dimensions, &Struct::dimensions, createDimensionMessage(entry, allocator));
    }
    return item;
}

}  // namespace

// The link from the center's registration to the dispatcher. A tick holds the
// lock while it runs, so closing waits for a running tick and no tick starts
// afterwards.
class MetricsDispatcher::TickGate {
public:
    explicit TickGate(MetricsDispatcher& dispatcher) : dispatcher_(&dispatcher) {}

    ProtobufCMessage* tick(MessageAllocator& allocator, Compose compose) {
        // Held through measuring and composing, not just for the pointer check. A measure function
        // must therefore not close the gate: it would wait for its own tick to end.
        util::LockGuard guard(lock_);
        return dispatcher_ != nullptr ? dispatcher_->tick(allocator, compose) : nullptr;
    }
    void close() {
        util::LockGuard guard(lock_);
        dispatcher_ = nullptr;
    }

private:
    util::SpinLock lock_;
    MetricsDispatcher* dispatcher_ KESTROVA_GUARDED_BY(lock_);
};

MetricsDispatcher::MetricsDispatcher(const std::string& name) : name_(name) {}

// The center's handler shares the gate and not the dispatcher, so it may outlive this object.
// Closing waits for a running tick; later calls find a null dispatcher and return no message.
MetricsDispatcher::~MetricsDispatcher() {
    // Closed without a log line: the log may already be gone.
    if (gate_) gate_->close();
}

void MetricsDispatcher::setDebugFlag(const util::FlagRegistry::BoolHandle& flag) { debugLogger_.setDebugFlag(flag); }

void MetricsDispatcher::initFromAgent(const MetricsDispatcherSettings& settings, Agent& agent) {
    init(settings, agent.getLog(), agent.getTimeProvider(), agent.getClusterTimeProvider(),
         &agent.getPeriodicMessageCenter(), agent.getOsiId(), agent.getProcessGroupInstanceId());
}

void MetricsDispatcher::init(const MetricsDispatcherSettings& settings, util::Log* log,
                             util::ITimeProvider* timeProvider, util::IClockProvider* clusterClock,
                             communication::PeriodicMessageCenter* center, std::uint64_t osiId,
                             std::uint64_t processGroupInstanceId) {
    // The settings are copied first and then corrected in the copy, leaving the caller's struct
    // untouched. The name is copied as a pointer, so its text must live as long as the dispatcher
    // uses it.
    settings_ = settings;
    // A factor of 0 would make a period of 0 (a division by zero when the
    // period advances) or a composition that never comes.
    if (settings_.interval < 1) settings_.interval = 1;
    if (settings_.samplesPerMessage < 1) settings_.samplesPerMessage = 1;
    if (settings_.name == nullptr) settings_.name = "unnamed MetricsDispatcher";
    debugLogger_.setLog(log);
    timeProvider_ = timeProvider;
    clusterClock_ = clusterClock;
    periodicMessageCenter_ = center;
    osiId_ = osiId;
    processGroupInstanceId_ = processGroupInstanceId;
    logOperation("init");
}

void MetricsDispatcher::startSampling(const MeasureFnPtr& measure) {
    util::Log* log = debugLogger_.getUngatedLog();
    if (clusterClock_ == nullptr || timeProvider_ == nullptr || periodicMessageCenter_ == nullptr) {
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "%s: attempt to run uninitialized MetricsDispatcher", settings_.name);
        KESTROVA_THROW(util::BaseException, "MetricsDispatcher not initialized");
    }
    // A stored measure function doubles as the mark that sampling runs; stopSampling clears it,
    // which is what allows another start.
    if (!measureFn_.empty()) {
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "%s: attempt to run already running MetricsDispatcher", settings_.name);
        KESTROVA_THROW(util::BaseException, "MetricsDispatcher already started");
    }
    // The function and the gate must be in place before registerTick, since the handler captures
    // the gate and a tick calls the function.
    measureFn_ = measure;
    gate_ = boost::make_shared<TickGate>(*this);
    logOperation("startSampling");
    switch (settings_.behavior) {
        case SEND_TIME_SERIES:
            if (settings_.agentMessages) {
                registerTick<AgentTimeSeriesForm>(&MetricsDispatcher::composeAgentTimeSeries, false);
            } else {
                registerTick<PluginTimeSeriesForm>(&MetricsDispatcher::composePluginTimeSeries, false);
            }
            break;
        case SEND_MEASUREMENT_TO_SERVER:
        case SEND_MEASUREMENT_TO_OSAGENT: {
            // Both measurement behaviors build the same messages; only the destination given to
            // the center differs.
            const bool toHostAgent = settings_.behavior == SEND_MEASUREMENT_TO_OSAGENT;
            if (settings_.agentMessages) {
                registerTick<AgentMeasurementForm>(&MetricsDispatcher::composeAgentMeasurements, toHostAgent);
            } else {
                registerTick<PluginMeasurementForm>(&MetricsDispatcher::composePluginMeasurements, toHostAgent);
            }
            break;
        }
        default:
            break;
    }
}

void MetricsDispatcher::stopSampling() {
    if (!gate_) return;
    // Closing comes first because it waits for a running tick; only then can the measure function
    // be cleared without a tick still using it. The handler stays with its own reference to the
    // closed gate, and a later start makes a new one.
    gate_->close();
    gate_.reset();
    measureFn_.clear();
    logOperation("stopSampling");
}

template <class Form>
void MetricsDispatcher::registerTick(Compose compose, bool toHostAgent) {
    using Event = typename Form::Event;
    using Handler = communication::detail::PeriodicEventTaskHandler<Event>;
    // The center calls the handler once per interval, while samplesPerMessage is not passed on:
    // tick itself counts the samplings and returns null when no message is due.
    communication::PeriodicTaskSettings task;
    task.toHostAgent = toHostAgent;
    task.needsManagedThread = settings_.managed;
    task.name = settings_.name;
    task.periods = settings_.interval;
    // A local copy, so that the lambda captures the shared gate by value and not this. A handler
    // from an earlier start thus keeps its closed gate even after gate_ has been replaced.
    const boost::shared_ptr<TickGate> gate = gate_;
    auto handler = boost::make_shared<Handler>([gate, compose](MessageAllocator& allocator) {
        // Every composition of this form returns a message of the form's event type.
        return reinterpret_cast<typename Event::MessageType*>(gate->tick(allocator, compose));
    });
    Handler::registerWith(*periodicMessageCenter_, defaultContentType(static_cast<Event*>(nullptr)), handler, task);
}

// Takes no lock. While sampling runs, series are to be added and removed in the measure function,
// which tick calls outside its loops over series_, so that no iteration is disturbed.
boost::shared_ptr<TimeSeriesObject> MetricsDispatcher::addTimeSeries(const TimeSeriesDefinition& definition) {
    auto series = boost::make_shared<TimeSeriesObject>(definition, debugLogger_);
    logSeriesOperation("addTimeSeries", *series);
    series_.insert(series);
    return series;
}

void MetricsDispatcher::removeTimeSeries(const boost::shared_ptr<TimeSeriesObject>& series) {
    auto found = series_.find(series);
    if (found == series_.end()) return;
    // Logged before the erase, which invalidates the iterator. A caller still holding the pointer
    // keeps a valid series, but its samples no longer reach a message.
    logSeriesOperation("removeTimeSeries", **found);
    series_.erase(found);
}

// Needs the time provider from init. The result serves for period arithmetic only; timestamps in
// messages come from the cluster clock.
std::uint64_t MetricsDispatcher::getCurrentTimeMillis() const {
    return static_cast<std::uint64_t>(
        timeProvider_->ticksToMillis(static_cast<std::int64_t>(timeProvider_->getTicks())));
}

// One sampling, run under the gate's lock. Normally it measures first and then composes if the
// period is over; a late tick does the reverse. Returns the message, which then belongs to the
// caller, or null when none is due or composing gave none.
ProtobufCMessage* MetricsDispatcher::tick(MessageAllocator& allocator, Compose compose) {
    const std::uint64_t now = getCurrentTimeMillis();
    ++samplingsSinceSend_;
    // The first period starts at the first tick and not at startSampling, so a delay before the
    // first call does not shorten it.
    if (periodLength_ == PERIOD_UNKNOWN) {
        periodStart_ = now;
        periodLength_ = static_cast<std::uint64_t>(settings_.interval) * settings_.samplesPerMessage * SAMPLING_MILLIS;
    } else if (now < periodStart_) {
        // The clock went back: the interrupted period is dropped.
        periodStart_ = now;
        resetAllSeries();
        samplingsSinceSend_ = 0;
    }
    MessageOwner message;
    bool composedLate = false;
    // With a period of 0 to 60000 this holds from 65000 on. A tick at 62000 still counts its
    // samples into the old period and composes below.
    if (now >= periodStart_ + periodLength_ + LATE_TICK_MILLIS) {
        message.reset(composeAndAdvance(now, allocator, compose));
        composedLate = true;
    }
    // A message composed above goes back to the allocator if this throws.
    measureFn_(*this, now);
    // The count closes a period that the clock has not yet ended: with 6 samples per message and
    // ticks at 0, 10000 and so on, the sixth tick at 50000 composes although the period runs to
    // 60000. A tick that composed late must not compose again, or its fresh samples would leave
    // the new period at once.
    if (!composedLate && (now >= periodStart_ + periodLength_ || samplingsSinceSend_ >= settings_.samplesPerMessage)) {
        message.reset(composeAndAdvance(now, allocator, compose));
    }
    return message.release();
}

// Composes before it moves the period, because composeTimeSeries derives its timestamp from the
// old periodStart_. A standard exception while composing costs that period's data but not the
// schedule: it is logged, the period still advances and null is returned.
ProtobufCMessage* MetricsDispatcher::composeAndAdvance(std::uint64_t now, MessageAllocator& allocator,
                                                       Compose compose) {
    ProtobufCMessage* message = nullptr;
    try {
        message = (this->*compose)(now, allocator);
    } catch (const std::exception& error) {
        // No stale aggregate may reach a later message.
        resetAllSeries();
        KESTROVA_LOGF(debugLogger_.getUngatedLog(), util::Log::LOG_WARNING,
                      "MetricsDispatcher(%s) could not construct metrics message: %s", settings_.name,
                      Agent::getExceptionMessage(error).c_str());
    }
    if (periodLength_ != PERIOD_UNKNOWN) {
        // A late composition moves the start to the last period boundary before now.
        const std::uint64_t periods =
            now <= periodStart_ + periodLength_ ? 1 : (now - periodStart_ - 1) / periodLength_;
        // With start 0 and length 60000, now = 50000 gives one period and a start of 60000; now =
        // 130000 gives 129999 / 60000 = 2 and a start of 120000, so missed periods are skipped and
        // not sent one by one.
        periodStart_ += periods * periodLength_;
    }
    samplingsSinceSend_ = 0;
    return message;
}

void MetricsDispatcher::resetAllSeries() {
    for (const boost::shared_ptr<TimeSeriesObject>& series : series_) series->reset();
}

// Calls visit for the series that have samples and are due, then resets them. Returns whether
// there was one, so that the callers can discard an empty list.
template <class Visit>
bool MetricsDispatcher::reportDueSeries(const char* operation, std::uint64_t now, Visit visit) {
    if (util::Log* log = debugLog()) {
        log->log(util::Log::LOG_DEBUG,
                 (boost::format("%1%: %2% (measure-timestamp=%3%)") % operation % toString() % now).str().c_str());
    }
    bool anyDue = false;
    for (const boost::shared_ptr<TimeSeriesObject>& series : series_) {
        // A series without samples keeps its counter; one that is not due
        // keeps growing its aggregate until it is.
        if (series->getAggregate().count == 0 || !series->countComposition()) continue;
        if (util::Log* log = debugLog()) {
            log->log(util::Log::LOG_DEBUG,
                     (boost::format("%1%(%2%): %3%") % operation % name_ % series->describe()).str().c_str());
        }
        // The visitor reads the aggregate by reference, so the reset has to follow it. If the
        // visitor throws, the reset here is skipped and composeAndAdvance resets all series
        // instead.
        visit(*series);
        series->reset();
        anyDue = true;
    }
    return anyDue;
}

bool MetricsDispatcher::hasClusterTime() const { return clusterClock_ != nullptr && clusterClock_->hasClusterTime(); }

template <class Form>
ProtobufCMessage* MetricsDispatcher::composeTimeSeries(std::uint64_t now, MessageAllocator& allocator) {
    using ListStruct = typename Form::List::MessageType;
    using EventStruct = typename Form::Event::MessageType;
    typename Form::List list = Form::List::create(allocator);
    // Frees the list and the items appended so far on an exception, and also on the early return
    // when nothing is due or cluster time is missing.
    MessageOwner listOwner(list.base());
    const bool anyDue = reportDueSeries("composeTimeSeriesMsg", now, [&](const TimeSeriesObject& series) {
        MessageOwner itemOwner;
        typename Form::Item item = createItem<Form>(series.getKey(), settings_.codePage, allocator, itemOwner);
        // If this allocation throws, itemOwner frees the item. Once created, the counter is filled
        // and attached without a further allocation, so it needs no owner of its own.
        StatCounter statCounter = StatCounter::create(allocator);
        const AggregatedValue& aggregate = series.getAggregate();
        statCounter->min = aggregate.min;
        statCounter->max = aggregate.max;
        statCounter->sum = aggregate.sum;
        statCounter->count = aggregate.count;
        item->statcounter = statCounter.get();
        // From here the list owns the item (append frees it when it fails).
        static_cast<void>(itemOwner.release());
        list.append(allocator, &ListStruct::n_metricitems, &ListStruct::metricitems, item.get());
    });
    // Without cluster time the due series' data is dropped.
    if (!anyDue || !hasClusterTime()) return nullptr;
    // The middle of the send period in cluster time; now and periodStart_ are
    // in the dispatcher's own clock.
    const std::int64_t sinceMiddle = static_cast<std::int64_t>(now - periodStart_ - periodLength_ / 2);
    // With start 0, length 60000 and now = 50000, the middle lies 20000 ms back, so that much is
    // taken off the cluster time. Before the middle the unsigned difference wraps and the cast
    // makes it negative, which moves the timestamp forward.
    list->timestamp = static_cast<std::uint64_t>(clusterClock_->getTimeMillis() - sinceMiddle);
    typename Form::Event message = Form::Event::create(allocator);
    MessageOwner messageOwner(message.base());
    // Released before append and not after: append frees the list when it fails, and a second
    // owner would free it again.
    static_cast<void>(listOwner.release());  // the message owns it (append frees it when it fails)
    message.append(allocator, &EventStruct::n_metriclist, &EventStruct::metriclist, list.get());
    message->has_osientityid = 1;
    message->osientityid = osiId_;
    return messageOwner.release();
}

// Unlike composeTimeSeries, which sends minimum, maximum, sum and count, this reduces each series
// to the one figure its definition asks for and sends that figure's type along.
template <class Form>
ProtobufCMessage* MetricsDispatcher::composeMeasurements(std::uint64_t now, MessageAllocator& allocator) {
    using ListStruct = typename Form::List::MessageType;
    typename Form::List list = Form::List::create(allocator);
    MessageOwner listOwner(list.base());
    const bool anyDue = reportDueSeries("composeMeasurementMsg", now, [&](const TimeSeriesObject& series) {
        MessageOwner itemOwner;
        typename Form::Item item = createItem<Form>(series.getKey(), settings_.codePage, allocator, itemOwner);
        const std::int32_t aggregation = series.getDefinition().aggregation;
        item->has_value = 1;
        item->value = series.getAggregate().get(aggregation);
        item->has_aggregation = 1;
        item->aggregation = static_cast<Protocols__Messages__Timeseries__AGGREGATIONTYPE>(aggregation);
        // From here the list owns the item (append frees it when it fails).
        static_cast<void>(itemOwner.release());
        list.append(allocator, &ListStruct::n_measurements, &ListStruct::measurements, item.get());
    });
    // The due series have already been reset at this point, so without cluster time their samples
    // are dropped here too.
    if (!anyDue || !hasClusterTime()) return nullptr;
    list->has_timestamp = 1;
    // A measurement carries the time of composing, not the middle of the period.
    list->timestamp = static_cast<std::uint64_t>(clusterClock_->getTimeMillis());
    return listOwner.release();
}

// These four wrappers give the templates plain member function addresses of the Compose type,
// which startSampling passes to registerTick.
ProtobufCMessage* MetricsDispatcher::composeAgentTimeSeries(std::uint64_t now, MessageAllocator& allocator) {
    return composeTimeSeries<AgentTimeSeriesForm>(now, allocator);
}

ProtobufCMessage* MetricsDispatcher::composePluginTimeSeries(std::uint64_t now, MessageAllocator& allocator) {
    return composeTimeSeries<PluginTimeSeriesForm>(now, allocator);
}

ProtobufCMessage* MetricsDispatcher::composeAgentMeasurements(std::uint64_t now, MessageAllocator& allocator) {
    return composeMeasurements<AgentMeasurementForm>(now, allocator);
}

ProtobufCMessage* MetricsDispatcher::composePluginMeasurements(std::uint64_t now, MessageAllocator& allocator) {
    return composeMeasurements<PluginMeasurementForm>(now, allocator);
}

// Returns null unless debugLogger_ yields a log and that log has the debug level enabled. Callers
// test the result before formatting, so the text is not built when it would not be written.
util::Log* MetricsDispatcher::debugLog() const {
    util::Log* log = debugLogger_.getLog();
    return log != nullptr && log->isEnabled(util::Log::LOG_DEBUG) ? log : nullptr;
}

std::string MetricsDispatcher::toString() const {
    return (boost::format("{ %1%, %2%, %3% }") % name_ % settings_.toString() % series_.size()).str();
}

void MetricsDispatcher::logOperation(const char* operation) const {
    if (util::Log* log = debugLog()) {
        log->log(util::Log::LOG_DEBUG, (boost::format("%1%(%2%): %3%") % name_ % operation % toString()).str().c_str());
    }
}

void MetricsDispatcher::logSeriesOperation(const char* operation, const TimeSeriesObject& series) const {
    if (util::Log* log = debugLog()) {
        log->log(util::Log::LOG_DEBUG,
                 (boost::format("%1%(%2%): %3%") % operation % name_ % series.toString()).str().c_str());
    }
}

}  // namespace metrics
}  // namespace agent
