/*
 * Gathers named statistics in three value types and reports them as one message per time frame.
 * Samples come in two ways: owners add to a statistic they hold by reference, and registered
 * provider functions are polled each period. periodic drives both: it polls, on a reporting run
 * takes and resets the statistics, builds the message from that copy and gives the samples back if
 * the build throws. initialize sets the agent and the frame start before it opens the active flag
 * and registers the task; shutdown closes the flag.
 */
#include "agent/module/SelfMonitoring.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>

#include "agent/Agent.h"
#include "agent/OrdwinModeFlag.h"
#include "agent/communication/Message.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/PeriodicMessageCenter.h"
#include "agent/communication/PeriodicTaskHandlers.h"
#include "protocols/messages/shared.pb-c.h"
#include "util/Ccsid.h"
#include "util/EncodedString.h"
#include "util/FlagRegistry.h"
#include "util/LockGuard.h"
#include "util/SpinLock.h"
#include "util/StdMutex.h"
#include "util/ThreadAnnotations.h"

namespace agent {
namespace module {

namespace {

using communication::MessageAllocator;
using SetMessage = communication::Message<Protocols__Messages__Shared__SelfMonitoringSet,
                                          protocols__messages__shared__self_monitoring_set__init>;
using EntryMessage = communication::Message<Protocols__Messages__Shared__SelfMonitoringEntry,
                                            protocols__messages__shared__self_monitoring_entry__init>;
using StatsMessage =
    communication::Message<Protocols__Messages__Shared__StatsRecord, protocols__messages__shared__stats_record__init>;

// Periods between two reports outside the classic-product mode.
const std::uint32_t REPORTING_PERIODS = 6;

// The statistics and providers of one kind, each map under its own spin lock.
// Lock order: providers, then statistics, then a statistic's own lock.
template <class T>
class Kind {
public:
    typedef std::function<T(const std::string&)> Provider;

    // Creates the statistic on first use. The reference is used after the lock is gone, which
    // works only because nothing erases from values_; a removal would leave callers with dangling
    // references.
    util::SelfMonitoringValue<T>& get(const std::string& name) {
        util::LockGuard guard(valuesLock_);
        return values_[name];
    }
    void setProvider(const std::string& name, const Provider& provider) {
        util::LockGuard guard(providersLock_);
        providers_[name] = provider;
    }
    // Waits for a running poll, so after the return the removed function is not called any more
    // and what it captured may go. The statistic and its samples stay and are still reported.
    void removeProvider(const std::string& name) {
        util::LockGuard guard(providersLock_);
        providers_.erase(name);
    }
    // Calls every provider in name order and books its value; a provider
    // without a function throws std::bad_function_call.
    void poll() {
        // Held across all the calls: a provider must not register or remove one of its own kind,
        // and should be quick, since others spin meanwhile.
        util::LockGuard guard(providersLock_);
        for (const auto& entry : providers_) {
            // If a provider throws, the values booked so far stay and the later providers are not
            // asked in this period.
            const T value = entry.second(entry.first);
            get(entry.first).addSample(value);
        }
    }
    template <class Visit>
    void forEach(Visit visit) {
        util::LockGuard guard(valuesLock_);
        for (auto& entry : values_) visit(entry.first, entry.second);
    }
    // The statistics with samples, each taken and reset in one step, in name order.
    typedef std::vector<std::pair<std::string, typename util::SelfMonitoringValue<T>::Snapshot>> Taken;
    // Idle statistics give no entry. Samples 3 and 5 come out as min 3, max 5, sum 8, count 2, and
    // the statistic starts empty again. The result is a copy, so the message is built without
    // holding the lock.
    Taken takeAll() {
        Taken taken;
        forEach([&taken](const std::string& name, util::SelfMonitoringValue<T>& value) {
            const typename util::SelfMonitoringValue<T>::Snapshot record = value.takeAndReset();
            if (record.count != 0) taken.emplace_back(name, record);
        });
        return taken;
    }
    // Gives taken samples back, for the next report.
    void restore(const Taken& taken) {
        // Merges instead of overwriting, because owners may have added samples since: a taken sum
        // of 8 over 2 samples and a new sample of 4 make 12 over 3.
        for (const auto& entry : taken) get(entry.first).merge(entry.second);
    }

private:
    util::SpinLock providersLock_;
    std::map<std::string, Provider> providers_ KESTROVA_GUARDED_BY(providersLock_);
    util::SpinLock valuesLock_;
    // Node-based: a statistic never moves, so references stay valid.
    std::map<std::string, util::SelfMonitoringValue<T>> values_ KESTROVA_GUARDED_BY(valuesLock_);
};

}  // namespace

class SelfMonitoringImpl {
public:
    Protocols__Messages__Shared__SelfMonitoringSet* periodic(MessageAllocator& allocator);
    void print(util::Log* log);
    struct Taken {
        Kind<std::int64_t>::Taken signedValues;
        Kind<std::uint64_t>::Taken unsignedValues;
        Kind<double>::Taken doubleValues;
    };
    // The frame ends at the cluster time of the period's tick.
    Protocols__Messages__Shared__SelfMonitoringSet* buildMessage(MessageAllocator& allocator, std::int64_t tick,
                                                                 std::int64_t now, const Taken& taken)
        KESTROVA_REQUIRES(periodLock);
    template <class T>
    void appendEntries(SetMessage& set, MessageAllocator& allocator, const typename Kind<T>::Taken& taken,
                       std::uint16_t codePage);
    // The time provider's current tick; 0 without a provider.
    std::int64_t currentTick();
    std::int64_t millisAt(std::int64_t tick);

    // Stored before active turns true, so that a run which passes the active check finds it set.
    std::atomic<Agent*> agent{nullptr};
    std::atomic<bool> active{false};
    // One period at a time: the center's timer runs the function, and a
    // direct caller must not interleave with it (the counter and the taken
    // statistics belong to one period).
    util::StdMutex periodLock;
    std::uint32_t periodCounter KESTROVA_GUARDED_BY(periodLock) = 0;
    std::int64_t periodStartMillis KESTROVA_GUARDED_BY(periodLock) = 0;
    util::FlagRegistry::BoolHandle printFlag;
    util::FlagRegistry::BoolHandle sendFlag;
    Kind<std::int64_t> signedKind;
    Kind<std::uint64_t> unsignedKind;
    Kind<double> doubleKind;
};

std::int64_t SelfMonitoringImpl::currentTick() {
    util::TimeProvider* time = agent.load()->getTimeProvider();
    return time != nullptr ? static_cast<std::int64_t>(time->getTicks()) : 0;
}

// Without a time provider tick and milliseconds are both 0, so a frame then has length 0.
std::int64_t SelfMonitoringImpl::millisAt(std::int64_t tick) {
    util::TimeProvider* time = agent.load()->getTimeProvider();
    return time != nullptr ? time->ticksToMillis(tick) : 0;
}

// Only reads: the statistics keep their samples. The early return spares the text building, done
// under each kind's lock, when debug output is off.
void SelfMonitoringImpl::print(util::Log* log) {
    if (log == nullptr || !log->isEnabled(util::Log::LOG_DEBUG)) return;
    auto write = [log](const std::string& name, const auto& value) {
        log->logf(util::Log::LOG_DEBUG, "%s: %s", name.c_str(), value.toString().c_str());
    };
    signedKind.forEach(write);
    unsignedKind.forEach(write);
    doubleKind.forEach(write);
}

// Null means nothing to send: inactive, between two reports, sending switched off, or no cluster
// time.
Protocols__Messages__Shared__SelfMonitoringSet* SelfMonitoringImpl::periodic(MessageAllocator& allocator) {
    if (!active.load()) return nullptr;
    util::LockGuard period(periodLock);
    Agent& owner = *agent.load();
    signedKind.poll();
    unsignedKind.poll();
    doubleKind.poll();
    // In Ordwin mode the left side is false and the counter stands still, so every run reports.
    // Otherwise runs 6, 12, 18 and so on report, and the runs between leave their samples in
    // place.
    if (!owner.isOrdwinMode() && ++periodCounter % REPORTING_PERIODS != 0) return nullptr;
    // One tick for both clocks, so that one frame ends where the next begins.
    const std::int64_t tick = currentTick();
    const std::int64_t now = millisAt(tick);
    // Has to come before the samples are taken, or it would print emptied statistics.
    if (printFlag && printFlag->get()) print(owner.getLog());
    // Taken and reset together, so that no sample of a concurrent owner falls
    // between the copy and the reset.
    const Taken taken{signedKind.takeAll(), unsignedKind.takeAll(), doubleKind.takeAll()};
    Protocols__Messages__Shared__SelfMonitoringSet* message = nullptr;
    // When this is false the taken samples are dropped, not given back, while the frame start
    // still moves on, so a later message covers its own frame only.
    if (sendFlag && sendFlag->get() && owner.hasClusterTime()) {
        try {
            message = buildMessage(allocator, tick, now, taken);
        } catch (...) {
            // Reported with the next successful period.
            signedKind.restore(taken.signedValues);
            unsignedKind.restore(taken.unsignedValues);
            doubleKind.restore(taken.doubleValues);
            throw;
        }
    }
    // Not reached when the build throws, so the next frame also covers the restored samples: with
    // a start of 60000, a failure at 120000 and a success at 180000 it spans 120000.
    periodStartMillis = now;
    return message;
}

Protocols__Messages__Shared__SelfMonitoringSet* SelfMonitoringImpl::buildMessage(MessageAllocator& allocator,
                                                                                 std::int64_t tick, std::int64_t now,
                                                                                 const Taken& taken) {
    Agent& owner = *agent.load();
    // The length comes from the local clock, the end from the cluster clock: start 10000 and now
    // 70000 give 60000, and with cluster time 500000 the frame runs from 440000 to 500000. A
    // cluster time correction between reports shifts the frame without stretching it.
    const std::int64_t elapsed = now - periodStartMillis;
    const std::int64_t clusterNow = owner.getClusterTimeProvider()->getTimeMillis(tick);
    const std::uint16_t codePage = owner.getCodePage() != 0 ? owner.getCodePage() : util::ccsid::CCSID_ASCII7;
    SetMessage set = SetMessage::create(allocator);
    try {
        // protobuf-c writes an optional scalar only when its has_ field is set.
        set->has_timeframestart = 1;
        set->timeframestart = clusterNow - elapsed;
        set->has_timeframeend = 1;
        set->timeframeend = clusterNow;
        appendEntries<std::int64_t>(set, allocator, taken.signedValues, codePage);
        appendEntries<std::uint64_t>(set, allocator, taken.unsignedValues, codePage);
        appendEntries<double>(set, allocator, taken.doubleValues, codePage);
    } catch (...) {
        // Frees the set with the entries appended so far; the samples are not lost, as periodic
        // restores them from its copy.
        MessageAllocator::freeUnpacked(set.base());
        throw;
    }
    return set.get();
}

template <class T>
void SelfMonitoringImpl::appendEntries(SetMessage& set, MessageAllocator& allocator,
                                       const typename Kind<T>::Taken& taken, std::uint16_t codePage) {
    for (const auto& item : taken) {
        const std::string& name = item.first;
        const typename util::SelfMonitoringValue<T>::Snapshot& record = item.second;
        EntryMessage entry = EntryMessage::create(allocator);
        try {
            // The server takes the name up to its first zero byte.
            entry.setString(allocator, &Protocols__Messages__Shared__SelfMonitoringEntry::key,
                            util::EncodedString(std::string(name.c_str()), codePage));
            StatsMessage stats = StatsMessage::create(allocator);
            // Attached before it is filled, so that freeing the entry also frees the record.
            entry->value = stats.get();
            stats->has_min = stats->has_max = stats->has_sum = stats->has_count = 1;
            // The three kinds share one record type of doubles, so integers above 2^53 may be
            // rounded.
            stats->min = static_cast<double>(record.min);
            stats->max = static_cast<double>(record.max);
            stats->sum = static_cast<double>(record.sum);
            stats->count = static_cast<std::uint64_t>(record.count);
        } catch (...) {
            // The entry is not part of the set yet, so the cleanup in buildMessage would not reach
            // it.
            MessageAllocator::freeUnpacked(entry.base());
            throw;
        }
        set.append(allocator, &Protocols__Messages__Shared__SelfMonitoringSet::n_entries,
                   &Protocols__Messages__Shared__SelfMonitoringSet::entries, entry.get());
    }
}

SelfMonitoring::SelfMonitoring() : impl_(std::make_unique<SelfMonitoringImpl>()) {}

// Defined here because unique_ptr needs the complete SelfMonitoringImpl to delete it. References
// to statistics handed out earlier end with it.
SelfMonitoring::~SelfMonitoring() = default;

util::SignedSelfMonitoringValue& SelfMonitoring::getSignedValue(const std::string& name) {
    return impl_->signedKind.get(name);
}
util::UnsignedSelfMonitoringValue& SelfMonitoring::getValue(const std::string& name) {
    return impl_->unsignedKind.get(name);
}
// The three kinds are separate name spaces: one name used in two of them can give two entries with
// the same key.
util::DoubleSelfMonitoringValue& SelfMonitoring::getValueByKey(const std::string& name) {
    return impl_->doubleKind.get(name);
}
void SelfMonitoring::registerSignedProvider(const std::string& name, const SignedProvider& provider) {
    impl_->signedKind.setProvider(name, provider);
}
void SelfMonitoring::registerUnsignedProvider(const std::string& name, const UnsignedProvider& provider) {
    impl_->unsignedKind.setProvider(name, provider);
}
void SelfMonitoring::registerDoubleProvider(const std::string& name, const DoubleProvider& provider) {
    impl_->doubleKind.setProvider(name, provider);
}
void SelfMonitoring::unregisterSignedProvider(const std::string& name) { impl_->signedKind.removeProvider(name); }
void SelfMonitoring::unregisterUnsignedProvider(const std::string& name) { impl_->unsignedKind.removeProvider(name); }
void SelfMonitoring::unregisterDoubleProvider(const std::string& name) { impl_->doubleKind.removeProvider(name); }

void SelfMonitoring::initialize(Agent& agent) {
    SelfMonitoringImpl& impl = *impl_;
    impl.agent.store(&agent);
    util::FlagRegistry& flags = agent.getFlagRegistry();
    impl.printFlag = flags.getBoolFlag("debugPrintSelfMonitoringNative", false);
    impl.sendFlag = flags.getBoolFlag("debugSendSelfMonitoringNative", isOrdwinModeFlagSet());
    typedef communication::detail::PeriodicEventTaskHandler<SetMessage> Handler;
    auto handler =
        boost::make_shared<Handler>([this](MessageAllocator& allocator) { return createSelfMonitoringSet(allocator); });
    communication::PeriodicTaskSettings settings;
    settings.name = "agent::module::SelfMonitoring";
    // Runs in every period even where only every sixth run may report: the thinning is done in
    // periodic, after the polling.
    settings.periods = 1;
    // Before the center may run the function (its first run can follow the
    // registration at once), so that the run counts and polls.
    {
        // Without this start the first frame would reach back to millisecond 0 of the time
        // provider.
        util::LockGuard period(impl.periodLock);
        impl.periodStartMillis = impl.millisAt(impl.currentTick());
    }
    impl.active.store(true);
    Handler::registerWith(agent.getPeriodicMessageCenter(), PROTOCOLS__DISPATCHING__CONTENT__TYPE__SELF_MONITORING_SET,
                          handler, settings);
}

// A forked child only closes the gate: print takes spin locks that another thread may have held at
// the fork, and that thread does not exist in the child. A run already past the active check still
// finishes, as nothing here waits for it.
void SelfMonitoring::shutdown(Agent& agent, bool forkedChild) {
    SelfMonitoringImpl& impl = *impl_;
    if (!forkedChild && impl.printFlag && impl.printFlag->get()) impl.print(agent.getLog());
    impl.active.store(false);
}

Protocols__Messages__Shared__SelfMonitoringSet* SelfMonitoring::createSelfMonitoringSet(MessageAllocator& allocator) {
    return impl_->periodic(allocator);
}

}  // namespace module
}  // namespace agent
