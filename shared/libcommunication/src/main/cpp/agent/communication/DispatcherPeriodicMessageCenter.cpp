/*
 * Sends the agent's recurring traffic from timer threads. Registering wraps the callbacks and
 * settings in a shared task object and schedules a lambda that calls runRequest or runEvent; start
 * does the same for the heartbeat. Each run checks the agent state, asks its PeriodicTaskState
 * whether to sit this one out, then builds a message, sends it through the dispatcher and reports
 * the outcome back to that state. timersMutex_ covers just the timer pointers, and the run methods
 * do not take it themselves. stop empties those pointers, after which registering, cancelling and
 * starting silently do nothing.
 */
#include "agent/communication/DispatcherPeriodicMessageCenter.h"

#include <apr_thread_mutex.h>

#include <utility>

#include <boost/make_shared.hpp>

#include "agent/AgentStateHandler.h"
#include "agent/IAgentState.h"
#include "agent/OrdwinModeFlag.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/GenericUniqueMessage.h"
#include "agent/communication/Message.h"
#include "agent/communication/NoResponseException.h"
#include "agent/communication/ResponseErrorException.h"
#include "agent/communication/SendContext.h"
#include "agent/communication/dispatcher/EnumNames.h"
#include "agent/communication/dispatcher/SyncRequestList.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/messages.pb-c.h"
#include "protocols/messages/shared.pb-c.h"
#include "util/ITimeProvider.h"
#include "util/Log.h"
#include "util/Preconditions.h"
#include "util/ScopedLock.h"
#include "util/ThreadStackSize.h"

namespace agent {
namespace communication {

namespace {

using HeartbeatMessage =
    Message<Protocols__Messages__Shared__HeartbeatMessage, protocols__messages__shared__heartbeat_message__init>;

// In microseconds, so 1 ms; a configured period of zero or below is raised to this.
const std::int64_t MIN_PERIOD_MICROS = 1000;
// Below this default thread stack size the heartbeat's sending may run short.
const std::size_t HEARTBEAT_STACK_BYTES = 262144;
const char HEARTBEAT_LABEL[] = "sendHeartbeatMessage0";

// Namespace-level latches, not members, so each notice is logged at most once however many centers
// or tasks run into it.
std::atomic<bool> lowStackLogged{false};
std::atomic<bool> standaloneDiscardLogged{false};

// A template because the sync timer has a type of its own. The pointer may be null, as it is after
// stop.
template <class Timer>
void cancelTimer(const std::unique_ptr<Timer>& timer) {
    if (timer) timer->cancel();
}

}  // namespace

const char* const DispatcherPeriodicMessageCenter::REQUEST_TIMER_NAME = "kestrovaperiodicrequests";
const char* const DispatcherPeriodicMessageCenter::EVENT_TIMER_NAME = "kestrovaperiodicevents";
const char* const DispatcherPeriodicMessageCenter::MANAGED_EVENT_TIMER_NAME = "kestrovaperiodiceventsmanaged";
const char* const DispatcherPeriodicMessageCenter::SYNC_EVENT_TIMER_NAME = "kestrovaperiodiceventssync";

// Lives in the scheduled lambda through a shared pointer, so it lasts as long as the timer keeps
// that lambda. The fields are filled before scheduling and only read by the runs, except for
// state, which changes with each outcome.
struct DispatcherPeriodicMessageCenter::PeriodicRequestTask {
    PeriodicRequestTask(std::string name, util::Log* log) : state(std::move(name), log) {}
    PeriodicTaskState state;
    ContentType contentType = 0;
    CreateMessage createRequest;
    HandleResponse handleResponse;
    const ProtobufCMessageDescriptor* responseDescriptor = nullptr;
    // Used twice: handed to the timer when scheduling, and turned into the HIGH or NORMAL dispatch
    // priority of the message.
    bool highPriority = false;
    // May be empty. Called when no response came and when a run threw.
    boost::function<void()> onFailure;
};

// The event counterpart of the request task: no response handling, but a choice of receiver and of
// the agent states it runs in.
struct DispatcherPeriodicMessageCenter::PeriodicEventTask {
    PeriodicEventTask(std::string name, util::Log* log) : state(std::move(name), log) {}
    PeriodicTaskState state;
    ContentType contentType = 0;
    CreateMessage createEvent;
    // Not constant: runEvent clears it for good once it sees the Ordwin mode flag, and from then
    // on the task's events go to the servers.
    bool toHostAgent = false;
    bool toAllServers = false;
    // Widens the state check in runEvent from ACTIVE alone to ACTIVE and INACTIVE.
    bool runWhenInactive = false;
};

// Initialisation follows the declaration order in the class, and two members depend on it:
// urlSwitchPeriods_ divides by periodMicros_, and timersMutex_ is made from pool_. With a period
// of 60000 ms, periodMicros_ is 60000000; a switch interval of 300000 ms then gives 5 periods,
// 90000 ms is rounded down to 1, and 30000 ms divides to 0 and is raised to 1.
DispatcherPeriodicMessageCenter::DispatcherPeriodicMessageCenter(
    std::int64_t periodMillis, TimerFactory* timerFactory, util::ITimeProvider* timeProvider,
    util::IClockProvider* clusterClock, IAgentState* agentState, util::Log* log,
    std::unique_ptr<IdentificationMessageFactory> identificationFactory,
    std::unique_ptr<PathStatisticsMessageFactory> pathStatisticsFactory,
    std::unique_ptr<AutosensorStatisticsMessageFactory> autosensorStatisticsFactory,
    util::FlagRegistry::BoolHandle debugPeriodicTasks, bool osAgentCommunication, Dispatcher* dispatcher,
    SubAgentSnapshot subAgents, AgentStateHandler* agentStateHandler, std::int64_t switchUrlIntervalMillis)
    : pool_(nullptr),
      log_(log),
      timeProvider_(timeProvider),
      clusterClock_(util::detail::requireNotNull(clusterClock)),
      identificationFactory_(std::move(identificationFactory)),
      pathStatisticsFactory_(std::move(pathStatisticsFactory)),
      autosensorStatisticsFactory_(std::move(autosensorStatisticsFactory)),
      // A period of 0 would spin the timers and divide by zero below.
      periodMicros_(static_cast<std::uint64_t>(periodMillis * 1000 > MIN_PERIOD_MICROS ? periodMillis * 1000
                                                                                       : MIN_PERIOD_MICROS)),
      agentState_(util::detail::requireNotNull(agentState)),
      heartbeatState_("heartbeat", log),
      debugPeriodicTasks_(std::move(debugPeriodicTasks)),
      osAgentCommunication_(osAgentCommunication),
      dispatcher_(util::detail::requireNotNull(dispatcher)),
      subAgents_(std::move(subAgents)),
      agentStateHandler_(agentStateHandler),
      // An interval below the period tries a switch with every heartbeat.
      urlSwitchPeriods_(switchUrlIntervalMillis > 0 &&
                                static_cast<std::uint64_t>(switchUrlIntervalMillis) * 1000 / periodMicros_ > 0
                            ? static_cast<std::uint64_t>(switchUrlIntervalMillis) * 1000 / periodMicros_
                            : 1),
      timersMutex_(pool_.get(), APR_THREAD_MUTEX_DEFAULT) {
    util::detail::requireNotNull(timerFactory);
    // Checks the member, because the parameter was emptied by the move above.
    util::detail::requireNotNull(identificationFactory_.get());
    // Gives getLastPeriodicRequestTime a starting value before the first request has run; it stays
    // 0 without a time provider.
    lastPeriodicRequestTime_.store(timeProvider_ != nullptr ? static_cast<std::int64_t>(timeProvider_->getTicks()) : 0);
    const std::int64_t period = static_cast<std::int64_t>(periodMicros_);
    util::ScopedLock guard(timersMutex_);
    // The timers get the address of monotonicClock_ and memory from pool_, so both must outlive
    // them. The timer members are declared last and are therefore destroyed first.
    requestTimer_.reset(timerFactory->createRequestTimer(&monotonicClock_, period, REQUEST_TIMER_NAME, pool_.get()));
    eventTimer_.reset(timerFactory->createEventTimer(&monotonicClock_, period, EVENT_TIMER_NAME, pool_.get()));
    managedEventTimer_.reset(
        timerFactory->createManagedTimer(&monotonicClock_, period, MANAGED_EVENT_TIMER_NAME, pool_.get()));
    // The one timer that runs on cluster time, which may not be known yet;
    // registerSyncPeriodicEvent and startSyncEventTimer therefore decide when it starts.
    syncEventTimer_.reset(timerFactory->createSyncTimer(clusterClock_, period, SYNC_EVENT_TIMER_NAME, pool_.get()));
}

// The scheduled lambdas hold a bare this, so the timers have to end before any member goes. After
// an earlier stop the pointers are null and this call does nothing. An exception leaving a
// destructor would terminate the process, hence the catch.
DispatcherPeriodicMessageCenter::~DispatcherPeriodicMessageCenter() {
    try {
        stop();
    } catch (...) {
        // what ended a timer thread was logged by the timer; the members go all the same
    }
}

// An empty handle counts as off. The flag is asked on each call, not remembered.
bool DispatcherPeriodicMessageCenter::debug() const { return debugPeriodicTasks_ && debugPeriodicTasks_->get(); }

std::string DispatcherPeriodicMessageCenter::taskName(const PeriodicTaskSettings& settings,
                                                      ContentType contentType) const {
    // An explicit name wins; otherwise the task is named after its content type. Either way the
    // result is a copy, so the caller's settings need not outlive the registration.
    if (settings.name != nullptr) return settings.name;
    return dispatcher::contentTypeName(contentType);
}

// The timer is started even if no event was ever registered on it, because shutdown tasks run as
// the timer's thread ends and so need a thread. After stop the task is dropped without notice.
void DispatcherPeriodicMessageCenter::addShutdownTask(const boost::function<void()>& task,
                                                      const PeriodicTaskSettings& settings) {
    const std::string name = settings.name != nullptr ? settings.name : "shutdown task";
    util::ScopedLock guard(timersMutex_);
    TimerFactory::RequestTimer* timer = settings.needsManagedThread ? managedEventTimer_.get() : eventTimer_.get();
    if (timer == nullptr) return;
    timer->addShutdownTask(task, name);
    timer->start();
}

// Cancels but keeps the timer objects, unlike stop, so the pointers stay valid for later calls.
void DispatcherPeriodicMessageCenter::cancelEventTimers() {
    util::ScopedLock guard(timersMutex_);
    cancelTimer(managedEventTimer_);
    cancelTimer(eventTimer_);
}

void DispatcherPeriodicMessageCenter::cancelSyncEventTimer() {
    util::ScopedLock guard(timersMutex_);
    cancelTimer(syncEventTimer_);
}

void DispatcherPeriodicMessageCenter::cancelRequestTimer() {
    util::ScopedLock guard(timersMutex_);
    cancelTimer(requestTimer_);
}

void DispatcherPeriodicMessageCenter::start() {
    util::ScopedLock guard(timersMutex_);
    if (!requestTimer_) return;
    // One period between runs, so the heartbeat is due on each period of the request timer, with
    // neither high priority nor an immediate first run.
    requestTimer_->schedule([this] { runHeartbeat(); }, "sendHeartbeatMessage", 1, false, false);
    requestTimer_->start();
}

// Must not be called from a timer's own task, since ending a timer joins its thread. A second call
// finds null pointers and does nothing.
void DispatcherPeriodicMessageCenter::stop() {
    std::unique_ptr<TimerFactory::SyncTimer> sync;
    std::unique_ptr<TimerFactory::RequestTimer> managed;
    std::unique_ptr<TimerFactory::RequestTimer> event;
    std::unique_ptr<TimerFactory::RequestTimer> request;
    {
        // Taken out under the lock, ended outside it: a task that registers
        // while its timer is being joined must not wait for the join.
        util::ScopedLock guard(timersMutex_);
        sync = std::move(syncEventTimer_);
        managed = std::move(managedEventTimer_);
        event = std::move(eventTimer_);
        request = std::move(requestTimer_);
    }
    // All four are cancelled before the first one is joined, so the others are already winding
    // down during that wait. Should a cancel throw, the local owners still destroy the timers.
    cancelTimer(sync);
    cancelTimer(managed);
    cancelTimer(event);
    cancelTimer(request);
    sync.reset();
    managed.reset();
    event.reset();  // runs the shutdown tasks as its thread ends
    request.reset();
}

// Derived from two counters, with no status stored. runHeartbeat raises the count before sending,
// so an attempt counts as tried whatever its outcome, and sendHeartbeat can use this as its
// result.
int DispatcherPeriodicMessageCenter::getHeartbeatStatus() {
    if (heartbeatCount_.load() == 0) return HEARTBEAT_NOT_TRIED;
    return heartbeatState_.getFailures() == 0 ? HEARTBEAT_OK : HEARTBEAT_FAILING;
}

void DispatcherPeriodicMessageCenter::startSyncEventTimer() {
    util::ScopedLock guard(timersMutex_);
    // With no sync task registered the timer stays unstarted; a later registration then starts it
    // itself, as the cluster time is known by that point.
    if (syncEventTimer_ && syncTaskCount_.load() > 0) syncEventTimer_->start();
}

std::int64_t DispatcherPeriodicMessageCenter::getLastPeriodicRequestTime() { return lastPeriodicRequestTime_.load(); }

// ---- heartbeat ----

void DispatcherPeriodicMessageCenter::runHeartbeat() {
    // The plain load comes first so that the stack size is no longer queried once the notice is
    // out; the exchange lets a single thread log it if several get this far.
    if (!lowStackLogged.load() && !util::isDefaultThreadStackSizeAtLeast(HEARTBEAT_STACK_BYTES) &&
        !lowStackLogged.exchange(true)) {
        KESTROVA_LOGF(log_, util::Log::LOG_INFO, "Low stack space for sending heartbeat detected.");
    }
    // Done in each run, ahead of the state check and the skip, so a change in the state file is
    // noticed even while failures hold the heartbeat back.
    if (agentStateHandler_ != nullptr && agentStateHandler_->readStateFile()) {
        dispatcher_->disconnectOsAgentChannel();
    }
    // DEACTIVATED is let through on purpose of the flow below: a heartbeat that succeeds is what
    // clears the deactivation again.
    if (agentState_->getState() == IAgentState::UNINSTALLED) return;
    // A skipped run leaves heartbeatCount_ alone, so URL switches are spaced by attempted
    // heartbeats and not by elapsed periods.
    if (heartbeatState_.skip(debug())) return;
    try {
        // fetch_add returns the old value, so the first heartbeat has count 0 and tries a switch.
        // With urlSwitchPeriods_ at 5, the attempts come at counts 0, 5, 10 and so on. The
        // heartbeat is sent whatever the switch yields.
        const std::uint64_t count = heartbeatCount_.fetch_add(1);
        if (count % urlSwitchPeriods_ == 0) static_cast<void>(dispatcher_->switchUrl());
        // A failed heartbeat gets one more try in the same run, and only if another URL is
        // available. A deactivated agent does not look for one.
        if (!sendHeartbeat() && agentState_->getState() != IAgentState::DEACTIVATED) {
            const util::UrlAvailability::Result switched = dispatcher_->switchUrl();
            if (switched.status == util::UrlAvailability::AVAILABLE) {
                // Counted before the retry, so the repeated heartbeat already reports this
                // reconnect.
                dispatcher_->getStatistics()->reconnects.fetch_add(1);
                static_cast<void>(sendHeartbeat());
            }
        }
    } catch (const std::exception& error) {
        // Catches what switchUrl throws; sendHeartbeat records its own send failures and returns
        // false.
        heartbeatState_.failed(error.what(), periodSeconds(), debug());
    }
    dispatcher_->setHeartbeatSucceeded(getHeartbeatStatus() == HEARTBEAT_OK);
}

// Collects one heartbeat for the agent itself, under id 0, and one for each sub-agent, and sends
// them as a single synchronous batch. Three sub-agents make four entries. The result is read back
// from heartbeatState_, which both the success and the failure paths update first.
bool DispatcherPeriodicMessageCenter::sendHeartbeat() {
    try {
        MessageAllocator& allocator = dispatcher_->getMessageAllocator();
        dispatcher::DispatcherStatistics* statistics = dispatcher_->getStatistics();
        dispatcher::SyncRequestList requests(PROTOCOLS__DISPATCHING__MEP__TYPE__REQUEST,
                                             PROTOCOLS__DISPATCHING__CONTENT__TYPE__HEARTBEAT,
                                             PROTOCOLS__DISPATCHING__PRIORITY__LOW, &allocator);
        const Target allServers = Target::Server(Target::ALL_SERVERS);
        {
            HeartbeatMessage heartbeat = HeartbeatMessage::create(allocator);
            requests.add(SendContext(0, allServers, PROTOCOLS__DISPATCHING__PRIORITY__LOW), 0, heartbeat.base());
            // protobuf-c packs an optional number only if its has_ field is set; without it the
            // value would be left out of the message.
            heartbeat->has_nrdroppedmessagebuffers = 1;
            heartbeat->nrdroppedmessagebuffers = statistics->droppedMessageBuffers.load();
            heartbeat->has_nrreconnects = 1;
            heartbeat->nrreconnects = statistics->reconnects.load();
            heartbeat->has_nrskippedmessages = 1;
            heartbeat->nrskippedmessages = statistics->skippedMessages.load();
            // Submessages have no has_ field: a null pointer means absent, which is how the field
            // stays without a factory.
            if (pathStatisticsFactory_)
                heartbeat->pathstatistics = pathStatisticsFactory_->createPathStatistics(allocator);
            if (autosensorStatisticsFactory_) {
                heartbeat->autosensorstatistics = autosensorStatisticsFactory_->createAutosensorStatistics(allocator);
            }
            MessageAllocator::traceAllocation(&allocator, heartbeat.get(), HEARTBEAT_LABEL, nullptr);
            // back() is the entry just added, so the id has to be set before the next add.
            requests.entries.back().messageId = dispatcher_->nextMessageId();
        }
        if (subAgents_) {
            // The set is returned by value and fetched once, so a sub-agent registered during the
            // loop waits for the next heartbeat. These messages carry no counters, as the
            // dispatcher's statistics already go out under id 0.
            for (std::int32_t subAgentId : subAgents_()) {
                HeartbeatMessage heartbeat = HeartbeatMessage::create(allocator);
                requests.add(SendContext(subAgentId, allServers, PROTOCOLS__DISPATCHING__PRIORITY__LOW), 0,
                             heartbeat.base());
                MessageAllocator::traceAllocation(&allocator, heartbeat.get(), HEARTBEAT_LABEL, nullptr);
                requests.entries.back().messageId = dispatcher_->nextMessageId();
            }
        }
        std::optional<BaseMessageContext> response =
            dispatcher_->handleReceivedMessage(dispatcher_->sendSyncBatch(requests), requests, nullptr);
        // A response here is odd but no failure: it is logged and the heartbeat still counts as
        // succeeded.
        if (response) KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "Received unexpected response on heartbeat");
        heartbeatState_.succeeded(debug());
        if (agentStateHandler_ != nullptr) agentStateHandler_->setDeactivated(false);
    } catch (const ResponseErrorException& error) {
        heartbeatState_.failed(error.what(), periodSeconds(), debug());
        if (agentStateHandler_ != nullptr) {
            // Only a rejected request deactivates the agent; any other error code sets the flag
            // back to false, as do success and failures of other kinds.
            agentStateHandler_->setDeactivated(error.getErrorCode() ==
                                               PROTOCOLS__DISPATCHING__ERROR__CODE__REQUEST_REJECTED);
        }
    } catch (const std::exception& error) {
        heartbeatState_.failed(error.what(), periodSeconds(), debug());
        if (agentStateHandler_ != nullptr) agentStateHandler_->setDeactivated(false);
    }
    return getHeartbeatStatus() == HEARTBEAT_OK;
}

// ---- periodic requests ----

void DispatcherPeriodicMessageCenter::registerPeriodicRequest(ContentType contentType,
                                                              const CreateMessage& createRequest,
                                                              const HandleResponse& handleResponse,
                                                              const ProtobufCMessageDescriptor* responseDescriptor,
                                                              const PeriodicTaskSettings& settings,
                                                              const boost::function<void()>& onFailure) {
    // Filled completely before the lock is taken and the timer can see it.
    auto task = boost::make_shared<PeriodicRequestTask>(taskName(settings, contentType), log_);
    task->contentType = contentType;
    task->createRequest = createRequest;
    task->handleResponse = handleResponse;
    task->responseDescriptor = responseDescriptor;
    task->highPriority = settings.highPriority;
    task->onFailure = onFailure;
    util::ScopedLock guard(timersMutex_);
    // After stop there is no timer, and the registration is dropped without notice.
    if (!requestTimer_) return;
    requestTimer_->schedule([this, task] { runRequest(*task); }, task->state.getName(), settings.periods,
                            settings.highPriority, false);
    // Registering is enough to get the timer going, so requests may run before start has added the
    // heartbeat.
    requestTimer_->start();
}

void DispatcherPeriodicMessageCenter::runRequest(PeriodicRequestTask& task) {
    // Set before the checks below, so it tells when the timer last ran a request task, even if
    // nothing was sent.
    lastPeriodicRequestTime_.store(timeProvider_ != nullptr ? static_cast<std::int64_t>(timeProvider_->getTicks()) : 0);
    const std::int32_t state = agentState_->getState();
    // INACTIVE passes here, unlike in runEvent, where a task has to ask for it.
    if (state == IAgentState::DEACTIVATED || state == IAgentState::UNINSTALLED) return;
    if (task.state.skip(debug())) return;
    try {
        ProtobufCMessage* request = task.createRequest(dispatcher_->getMessageAllocator());
        // Null means nothing to send this time: neither a success nor a failure is recorded, and
        // onFailure is not called.
        if (request == nullptr) return;
        const SendContext context(
            0, Target::Server(Target::ANY_SERVER),
            task.highPriority ? PROTOCOLS__DISPATCHING__PRIORITY__HIGH : PROTOCOLS__DISPATCHING__PRIORITY__NORMAL);
        std::optional<BaseMessageContext> response;
        try {
            response = dispatcher_->sendSync0(request, task.contentType, task.responseDescriptor, context, nullptr);
        } catch (const NoResponseException&) {
            // Folds the exception into the empty result, so both forms of a missing response take
            // the same path below.
            response.reset();
        }
        if (!response) {
            // A missing response is reported to the owner but not to task.state, so it does not
            // count as a failed run.
            if (task.onFailure) task.onFailure();
            return;
        }
        task.handleResponse(*response);
        // Reached only after the handler returned: a handler that throws makes the run a failure
        // and triggers onFailure, even though a response arrived.
        task.state.succeeded(debug());
    } catch (const std::exception& error) {
        task.state.failed(error.what(), periodSeconds(), debug());
        if (task.onFailure) task.onFailure();
    }
}

// ---- periodic events ----

boost::shared_ptr<DispatcherPeriodicMessageCenter::PeriodicEventTask> DispatcherPeriodicMessageCenter::makeEventTask(
    ContentType contentType, const CreateMessage& createEvent, const PeriodicTaskSettings& settings) const {
    auto task = boost::make_shared<PeriodicEventTask>(taskName(settings, contentType), log_);
    task->contentType = contentType;
    task->createEvent = createEvent;
    task->toHostAgent = settings.toHostAgent;
    task->toAllServers = settings.toAllServers;
    task->runWhenInactive = settings.runWhenInactive;
    return task;
}

void DispatcherPeriodicMessageCenter::registerPeriodicEvent(ContentType contentType, const CreateMessage& createEvent,
                                                            const PeriodicTaskSettings& settings) {
    // Built outside the lock, which then covers only the choice of timer and the scheduling.
    const boost::shared_ptr<PeriodicEventTask> task = makeEventTask(contentType, createEvent, settings);
    util::ScopedLock guard(timersMutex_);
    TimerFactory::RequestTimer* timer = settings.needsManagedThread ? managedEventTimer_.get() : eventTimer_.get();
    if (timer == nullptr) return;
    timer->schedule([this, task] { runEvent(*task); }, task->state.getName(), settings.periods, false,
                    settings.runImmediately);
    timer->start();
}

void DispatcherPeriodicMessageCenter::registerSyncPeriodicEvent(ContentType contentType,
                                                                const CreateMessage& createEvent,
                                                                const PeriodicTaskSettings& settings) {
    const boost::shared_ptr<PeriodicEventTask> task = makeEventTask(contentType, createEvent, settings);
    util::ScopedLock guard(timersMutex_);
    if (!syncEventTimer_) return;
    syncEventTimer_->schedule([this, task] { runEvent(*task); }, task->state.getName(), settings.periods, false,
                              settings.runImmediately);
    // Counted under the same lock that startSyncEventTimer takes, so whichever comes last, the
    // registration or the arrival of cluster time, starts the timer.
    syncTaskCount_.fetch_add(1);
    // Before the cluster time is known, startSyncEventTimer starts it.
    if (clusterClock_->hasClusterTime()) syncEventTimer_->start();
}

void DispatcherPeriodicMessageCenter::runEvent(PeriodicEventTask& task) {
    const std::int32_t state = agentState_->getState();
    // ACTIVE always passes, INACTIVE only with runWhenInactive; DEACTIVATED and UNINSTALLED never
    // do.
    if (state != IAgentState::ACTIVE && !(state == IAgentState::INACTIVE && task.runWhenInactive)) return;
    if (task.state.skip(debug())) return;
    try {
        MessageAllocator& allocator = dispatcher_->getMessageAllocator();
        ProtobufCMessage* event = task.createEvent(allocator);
        if (event == nullptr) return;
        // The classic product has no host agent to send to.
        if (task.toHostAgent && isOrdwinModeFlagSet()) task.toHostAgent = false;
        if (task.toHostAgent) {
            if (!osAgentCommunication_) {
                // The latch is shared by all tasks, so the log names only the first one whose
                // event was discarded.
                if (!standaloneDiscardLogged.exchange(true)) {
                    KESTROVA_LOGF(log_, util::Log::LOG_INFO,
                                  "[Task %s] Agent is in standalone mode - discarding message (Content Type: %s (%d)) "
                                  "targeted to Host Agent.",
                                  task.state.getName().c_str(), dispatcher::contentTypeName(task.contentType).c_str(),
                                  static_cast<int>(task.contentType));
                }
                // Nobody has taken the event over yet, so it is freed here. The return leaves
                // task.state untouched.
                MessageAllocator::freeUnpacked(event);
                return;
            }
            sendEventToHostAgent(task, event);
        } else {
            // The event is handed to the holder, which is why this branch has no freeUnpacked.
            DispatchableUniqueMessage holder = DispatchableUniqueMessage::wrap(allocator, event);
            const SendContext context(0, Target::Server(task.toAllServers ? Target::ALL_SERVERS : Target::ANY_SERVER),
                                      PROTOCOLS__DISPATCHING__PRIORITY__NORMAL);
            dispatcher_->sendAsync(holder, context, 0);
        }
        // For events, success means that the send call returned; no answer is awaited.
        task.state.succeeded(debug());
    } catch (const std::exception& error) {
        task.state.failed(error.what(), periodSeconds(), debug());
    }
}

// Sends an identification ahead of each event. Until the event itself is passed to sendToOsAgent,
// this method has to free it on every way out; the rethrown exception then reaches runEvent, which
// records the failure.
void DispatcherPeriodicMessageCenter::sendEventToHostAgent(PeriodicEventTask& task, ProtobufCMessage* event) {
    Protocols__Messages__Identification* identification = nullptr;
    try {
        identification = identificationFactory_->createIdentification(dispatcher_->getMessageAllocator());
    } catch (...) {
        MessageAllocator::freeUnpacked(event);
        throw;
    }
    // Without an identification the event goes out alone.
    if (identification != nullptr) {
        try {
            dispatcher_->sendToOsAgent(&identification->base, PROTOCOLS__DISPATCHING__CONTENT__TYPE__IDENTIFICATION, 0);
        } catch (...) {
            MessageAllocator::freeUnpacked(event);
            throw;
        }
    }
    // No cleanup around this call: from here on the event is treated as handed over.
    dispatcher_->sendToOsAgent(event, task.contentType, 0);
}

}  // namespace communication
}  // namespace agent
