/*
 * Carries the agent's exchange with its servers, from creating the dispatcher to releasing it. The
 * dispatcher has to be created first: the periodic message center is built with its pointer, and
 * request handlers are registered on it. Once started, the dispatcher calls back into
 * doInitialSetup, which asks for the cluster time and then sends the setup request, waiting for
 * each answer. After that, handlers answer what servers ask, while periodic tasks fetch cluster
 * data and report the agent's state. The tear-down methods take a flag for a forked child, where
 * inherited objects are kept until exit instead of being destroyed.
 */
#include "agent/impl/ServerSession.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <boost/make_shared.hpp>

#include "agent/Agent.h"
#include "agent/AgentType.h"
#include "agent/CachedStrings.h"
#include "agent/ClusterTimeProvider.h"
#include "agent/ConcurrentCachedStrings.h"
#include "agent/Configuration.h"
#include "agent/IAgentState.h"
#include "agent/StandardIdentificationMessageFactory.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/DispatcherPeriodicMessageCenter.h"
#include "agent/communication/Message.h"
#include "agent/communication/NoopPeriodicMessageCenter.h"
#include "agent/communication/PeriodicMessageCenter.h"
#include "agent/communication/PeriodicTaskHandlers.h"
#include "agent/communication/Request.h"
#include "agent/communication/RequestHandlers.h"
#include "agent/communication/SyncRequest.h"
#include "agent/impl/AgentImpl.h"
#include "agent/impl/BuiltInModules.h"
#include "agent/impl/ClusterInfo.h"
#include "agent/module/AgentSuspensionDetection.h"
#include "agent/module/SubAgentRegistry.h"
#include "protocols/messages.pb-c.h"
#include "protocols/messages/configuration.pb-c.h"
#include "protocols/messages/initialsetup.pb-c.h"
#include "protocols/messages/shared.pb-c.h"
#include "util/AgentLog.h"
#include "util/AssertionErrorException.h"
#include "util/CurlException.h"
#include "util/ITimeProvider.h"
#include "util/IllegalArgumentException.h"
#include "util/KeepUntilExit.h"
#include "util/ThrowWithLocation.h"
#include "util/TimeProvider.h"
#include "virtualization/paas/aws/Aws.h"

namespace agent {
namespace impl {

namespace {

using communication::Message;
using PingResponseMessage =
    Message<Protocols__Messages__Shared__PingResponse, protocols__messages__shared__ping_response__init>;
using AgentStateMessage =
    Message<Protocols__Messages__Configuration__AgentState, protocols__messages__configuration__agent_state__init>;
using InitialSetupRequestMessage =
    Message<Protocols__Messages__InitialSetupRequest, protocols__messages__initial_setup_request__init>;

// Passed to onInitialSetupDone as the error text when the setup request ends without an exception
// but also without a response.
const char NO_RESPONSE[] = "No response";
// A suspension shorter than this is not worth a new identification.
const std::int64_t MINIMUM_REIDENTIFY_SUSPENSION_MILLIS = 5000;
// libcurl's code for a server certificate that failed verification.
const int CURL_PEER_FAILED_VERIFICATION = 60;

using ClusterTimeResponseType = communication::Message<Protocols__Messages__Shared__ClusterTimeResponse,
                                                       protocols__messages__shared__cluster_time_response__init>;
using InitialSetupResponseType = communication::Message<Protocols__Messages__InitialSetupResponse,
                                                        protocols__messages__initial_setup_response__init>;

using StringRequestMessage = Message<Protocols__Messages__StringRequest, protocols__messages__string_request__init>;
using StringResponseMessage = Message<Protocols__Messages__StringResponse, protocols__messages__string_response__init>;
// Carries types only: RequestHandler takes the message it unpacks and the message it answers with
// from these two names. The identification and ping structs below serve the same purpose.
struct StringRequest {
    using RequestMessage = StringRequestMessage;
    using ResponseMessage = StringResponseMessage;
};
using IdentificationRequestMessage =
    Message<Protocols__Messages__IdentificationRequest, protocols__messages__identification_request__init>;
using IdentificationMessage = Message<Protocols__Messages__Identification, protocols__messages__identification__init>;
struct IdentificationRequest {
    using RequestMessage = IdentificationRequestMessage;
    using ResponseMessage = IdentificationMessage;
};
using PingMessage = Message<Protocols__Messages__Shared__PingMessage, protocols__messages__shared__ping_message__init>;
struct PingRequest {
    using RequestMessage = PingMessage;
    using ResponseMessage = PingResponseMessage;
};
using ClusterRuntimeInfoRequest =
    communication::Request<Protocols__Messages__Shared__ClusterRuntimeInfoRequest,
                           protocols__messages__shared__cluster_runtime_info_request__init,
                           Protocols__Messages__Shared__ClusterRuntimeInfoResponse,
                           protocols__messages__shared__cluster_runtime_info_response__init>;
using ClusterTimeRequest = communication::Request<
    Protocols__Messages__Shared__ClusterTimeRequest, protocols__messages__shared__cluster_time_request__init,
    Protocols__Messages__Shared__ClusterTimeResponse, protocols__messages__shared__cluster_time_response__init>;

// Both synchronous setup requests use this context: one server, whichever it is, is enough to
// answer them. sendIdentification builds its own context because it addresses all servers.
communication::SendContext anyServerHigh() {
    return communication::SendContext(0, communication::Target::Server(communication::Target::ANY_SERVER),
                                      PROTOCOLS__DISPATCHING__PRIORITY__HIGH);
}

}  // namespace

// Only binds the references. The dispatcher, the periodic message center and the string cache stay
// empty until their create or ensure methods run, so methods that dereference them must come
// later.
ServerSession::ServerSession(Agent& agent, AgentImpl& impl) : agent_(agent), impl_(impl) {}

// Defined here, where the included headers make the owned types complete, as deleting them through
// smart pointers requires.
ServerSession::~ServerSession() = default;

// Gives 0 when the agent has no time provider. The value is only meant to be handed back to
// millisSince, which then reports 0 as well.
std::uint64_t ServerSession::currentTick() {
    util::ITimeProvider* provider = agent_.getTimeProvider();
    return provider != nullptr ? provider->getTicks() : 0;
}

std::uint64_t ServerSession::millisSince(std::uint64_t startTick) {
    util::ITimeProvider* provider = agent_.getTimeProvider();
    if (provider == nullptr) return 0;
    // The ticks are subtracted as unsigned numbers and converted to microseconds before the
    // division, which cuts off the fraction: 2999 microseconds are reported as 2 ms.
    return static_cast<std::uint64_t>(
        provider->ticksToMicros(static_cast<std::int64_t>(provider->getTicks() - startTick)) / 1000);
}

// Runs as the dispatcher's start callback. A status other than 0 means that no server was reached,
// so nothing is sent and the status and error text go straight to the agent's hook. With status 0
// the two requests follow one another on the calling thread. The handlers at the end keep every
// exception away from the dispatcher, including those thrown by the agent's hook.
void ServerSession::doInitialSetup(communication::Dispatcher& dispatcher, std::int32_t status,
                                   const std::string& lastError) {
    util::Log* log = agent_.getLog();
    try {
        if (status != 0) {
            KESTROVA_LOGF(log, util::Log::LOG_WARNING,
                          "Unable to do initial setup because no server is reachable. Last error: %s",
                          lastError.c_str());
            // Set before the hook is called, so that the hook already finds the flag in place. A
            // later successful setup in this class does not clear it.
            startedWithoutServer_.store(true);
            agent_.onInitialSetupDone(status, lastError);
            return;
        }
        // The cluster time comes first. A std::exception from it is logged inside the method, so
        // the setup request is still sent after a failed time request.
        initialClusterTimeRequest(dispatcher);
        initialSetupRequest(dispatcher);
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Initial setup failed: %s", error.what());
    } catch (...) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Initial setup failed: unknown exception");
    }
}

// Best effort: a missing response or a std::exception ends in a warning, and nothing is reported
// to the caller. The periodic cluster time task asks again later through the same two provider
// methods.
void ServerSession::initialClusterTimeRequest(communication::Dispatcher& dispatcher) {
    util::Log* log = agent_.getLog();
    const std::uint64_t start = currentTick();
    try {
        using ClusterTimeRequestMessage = Message<Protocols__Messages__Shared__ClusterTimeRequest,
                                                  protocols__messages__shared__cluster_time_request__init>;
        // The provider is dereferenced without a null test, so the cluster time must not have been
        // released while the initial setup can still run.
        ClusterTimeRequestMessage request(impl_.getClusterInfo().getClusterTimeProvider()->createClusterTimeRequest(
            dispatcher.getMessageAllocator()));
        std::optional<communication::BaseMessageContext> response =
            communication::sendSyncRequest<ClusterTimeResponseType>(dispatcher, request, anyServerHigh());
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "Successfully sent initial cluster time request (%lums)",
                      static_cast<unsigned long>(millisSince(start)));
        // An empty result is distinct from a failed transfer: a failure arrives as an exception in
        // the handler below, an empty result only means that there is nothing to apply.
        if (response) {
            impl_.getClusterInfo().getClusterTimeProvider()->handleClusterTimeResponse(*response);
        } else {
            KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Got no response");
        }
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Unable to send/handle initial cluster time request: %s (%lums)",
                      Agent::getExceptionMessage(error).c_str(), static_cast<unsigned long>(millisSince(start)));
    }
}

// Sends the setup request and reports the outcome to onInitialSetupDone once, whichever of the
// handled ways it ended. The status is 0 after a handled response, 2 for a server certificate that
// failed verification and 1 for every other handled failure. On AWS Lambda an identification
// follows.
void ServerSession::initialSetupRequest(communication::Dispatcher& dispatcher) {
    util::Log* log = agent_.getLog();
    std::uint64_t start = currentTick();
    // Starts as failure, so that each path that does not reach the end of the response handling
    // reports 1 without having to set it.
    std::int32_t doneStatus = 1;
    std::string doneText;
    try {
        communication::MessageAllocator& allocator = dispatcher.getMessageAllocator();
        InitialSetupRequestMessage request = InitialSetupRequestMessage::create(allocator);
        try {
            agent_.fillInitialSetupRequest(request.get(), allocator);
        } catch (...) {
            // Filling may stop half way. The message has not been handed to the sender yet, so it
            // is given back here before the outer handlers turn the exception into a status and a
            // text.
            communication::MessageAllocator::freeUnpacked(request.base());
            throw;
        }
        std::optional<communication::BaseMessageContext> response =
            communication::sendSyncRequest<InitialSetupResponseType>(dispatcher, request, anyServerHigh());
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "Successfully sent initial setup request (%lums)",
                      static_cast<unsigned long>(millisSince(start)));
        if (response) {
            agent_.handleInitialSetupResponse(*response);
            // Set only after the response has been handled: if the handling throws, the status
            // remains 1 and the setup counts as failed although a server answered.
            doneStatus = 0;
        } else {
            KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Got no response");
            doneText = NO_RESPONSE;
        }
    } catch (const util::CurlException& error) {
        doneText = Agent::getExceptionMessage(error);
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Unable to send/handle initial setup request: %s (%lums)",
                      doneText.c_str(), static_cast<unsigned long>(millisSince(start)));
        // CurlException has to be caught before std::exception, because only it carries libcurl's
        // code. Code 60 gives status 2, while a time-out, code 28, gives 1.
        doneStatus = error.getCode() == CURL_PEER_FAILED_VERIFICATION ? 2 : 1;
    } catch (const std::exception& error) {
        doneText = Agent::getExceptionMessage(error);
        KESTROVA_LOGF(log, util::Log::LOG_WARNING, "Unable to send/handle initial setup request: %s (%lums)",
                      doneText.c_str(), static_cast<unsigned long>(millisSince(start)));
    }
    // Covers each failed outcome, also when a server was reached but sent no usable answer. It
    // comes before the hook, as in doInitialSetup.
    if (doneStatus != 0) startedWithoutServer_.store(true);
    agent_.onInitialSetupDone(doneStatus, doneText);

    // Reached after success and failure alike, so on AWS Lambda the identification is queued even
    // if the setup request failed. On other platforms the method ends here.
    if (!virtualization::paas::aws::isAwsLambda()) return;
    // The clock is restarted so that the times logged below cover the identification alone and not
    // the setup request before it.
    start = currentTick();
    try {
        sendIdentification(dispatcher);
        KESTROVA_LOGF(log, util::Log::LOG_INFO, "Enqueued identification message to all servers (%lums)",
                      static_cast<unsigned long>(millisSince(start)));
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log, util::Log::LOG_WARNING,
                      "Unable to enqueue identification message to all servers: %s (%lums)",
                      Agent::getExceptionMessage(error).c_str(), static_cast<unsigned long>(millisSince(start)));
    }
}

// The answer carries no data of its own: a freshly initialised response is enough to show that the
// agent is alive, and the request's content is ignored.
Protocols__Messages__Shared__PingResponse* ServerSession::handlePing(const communication::BaseMessageContext&,
                                                                     communication::MessageAllocator& allocator) {
    return PingResponseMessage::create(allocator).get();
}

Protocols__Messages__Configuration__AgentState* ServerSession::createAgentStateEvent(
    communication::MessageAllocator& allocator) {
    // The state must exist before the first event is due. Without it this throws instead of
    // sending an event with nothing to report.
    if (impl_.getAgentState() == nullptr) KESTROVA_THROW(util::AssertionErrorException, "state!=NULL");
    AgentStateMessage event = AgentStateMessage::create(allocator);
    try {
        agent_.fillAgentState(event.get());
    } catch (...) {
        // The raw message has no owner until it is returned, so a failure while filling it must
        // free it here.
        communication::MessageAllocator::freeUnpacked(event.base());
        throw;
    }
    return event.get();
}

// One connection serves the agent and its sub-agents, so the target id decides who is described.
// The agent's own id gets a message from a newly made factory; any other id is looked up in the
// sub-agent registry. A request addressed to something other than an agent is refused with an
// exception.
Protocols__Messages__Identification* ServerSession::handleIdentification(
    const communication::BaseMessageContext& request, communication::MessageAllocator& allocator) {
    if (request.target != PROTOCOLS__DISPATCHING__ENTITY__TYPE__AGENT) {
        KESTROVA_THROW(util::IllegalArgumentException, "request.target().isAgent()");
    }
    // The cast lets an id that arrives as a negative number match the unsigned agent id: -2
    // compares equal to 4294967294.
    if (static_cast<std::uint32_t>(request.targetId) == impl_.getIdentity().getAgentId()) {
        std::unique_ptr<communication::IdentificationMessageFactory> factory =
            agent_.createIdentificationMessageFactory();
        return factory->createIdentification(allocator);
    }
    return impl_.getBuiltInModules().getSubAgentRegistry().findSubAgent(request.targetId, allocator);
}

// The listener is registered under the agent's address and captures this session, so it must not
// be called after the session is gone.
void ServerSession::listenForSuspensions() {
    impl_.getBuiltInModules().getSuspensionDetection().addListener(
        &agent_, [this](std::int64_t durationMillis) { sendIdentificationUpdate(durationMillis); });
}

// Sends a new identification after a long suspension on AWS Lambda. A suspension of 4999 ms is
// ignored, one of 5000 ms is reported.
void ServerSession::sendIdentificationUpdate(std::int64_t durationMillis) {
    // Loaded once into a local, so the null test and the later use see the same pointer. It is
    // null while no dispatcher is published, and the notice is then dropped.
    communication::Dispatcher* dispatcher = dispatcher_.load();
    if (dispatcher == nullptr || !virtualization::paas::aws::isAwsLambda() ||
        durationMillis < MINIMUM_REIDENTIFY_SUSPENSION_MILLIS) {
        return;
    }
    sendIdentification(*dispatcher);
}

void ServerSession::sendIdentification(communication::Dispatcher& dispatcher) {
    communication::MessageAllocator& allocator = dispatcher.getMessageAllocator();
    StandardIdentificationMessageFactory factory(agent_);
    // The wrapper takes the raw message over at once, so that it has an owner if the sending below
    // throws.
    communication::DispatchableUniqueMessage identification =
        communication::DispatchableUniqueMessage::wrap(allocator, &factory.createIdentification(allocator)->base);
    // Only queues the message and waits for no answer. Target -1 stands for all servers here, in
    // contrast to the single server of the setup requests.
    dispatcher.sendAsync(
        identification,
        communication::SendContext(0, communication::Target::Server(-1), PROTOCOLS__DISPATCHING__PRIORITY__HIGH), 0);
}

// Keeps an existing cache, so repeated calls are harmless. It has to run before a string
// resolution request can arrive, because that handler dereferences the cache without a test.
void ServerSession::ensureStringCache() {
    if (!stringCache_) stringCache_ = createStringCache();
}

std::unique_ptr<AbstractCachedStrings> ServerSession::createStringCache() {
    const Configuration* configuration = impl_.findConfiguration();
    // Falls back to 30000 ms, half a minute, when there is no configuration yet.
    const uint64_t threshold = configuration != nullptr ? configuration->getUncachedThresholdMs() : 30000;
    // The limit keeps the conversion to a signed number from turning negative: the largest
    // unsigned value would otherwise become -1, and now becomes INT64_MAX.
    const int64_t thresholdMs = static_cast<int64_t>(std::min<uint64_t>(threshold, INT64_MAX));
    util::FlagRegistry& flags = agent_.getFlagRegistry();
    // Null unless the debug flag is set; the flag is off by default. Whichever cache is chosen
    // below gets the same pointer.
    util::ISelfMonitoring* selfMonitoring =
        flags.getBoolFlag("debugEnableCachedStringsSelfMonitoringNative", false)->get()
            ? impl_.getBuiltInModules().getSelfMonitoring()
            : nullptr;
    // On by default, so CachedStrings is used only when the flag is switched off. Both get the
    // same size, threshold and pool.
    if (flags.getBoolFlag("debugEnableConcurrentCachedStringsNative", true)->get()) {
        KESTROVA_LOGF(agent_.getLog(), util::Log::LOG_INFO, "Using ConcurrentCachedStrings for String Caching");
        return std::make_unique<ConcurrentCachedStrings>(agent_.getLog(), agent_.getPool(), agent_.getStringCacheSize(),
                                                         thresholdMs, selfMonitoring, agent_.getFlagRegistry());
    }
    KESTROVA_LOGF(agent_.getLog(), util::Log::LOG_INFO, "Using CachedStrings for String Caching");
    return std::make_unique<CachedStrings>(agent_.getLog(), agent_.getPool(), agent_.getStringCacheSize(), thresholdMs,
                                           selfMonitoring, agent_.getFlagRegistry());
}

communication::Dispatcher& ServerSession::createDispatcher(bool managedThreadsAvailable) {
    dispatcher_.reset(communication::Dispatcher::create(&agent_, managedThreadsAvailable));
    // Published only once the object is fully created, because sendIdentificationUpdate may load
    // the pointer from another thread. The returned reference holds until releaseDispatcher.
    dispatcher_.publish();
    return *dispatcher_;
}

// Replaces any earlier center, which is destroyed first. A plugin gets one that does nothing, so
// the other methods can register tasks and start or stop it without asking for the agent type. For
// other agents the dispatcher must exist by now, as its raw pointer is passed on.
void ServerSession::createPeriodicMessageCenter(TimerFactory& timerFactory) {
    periodicMessageCenter_.reset();
    if (agent_.getAgentType() == AGENT_TYPE_PLUGIN) {
        periodicMessageCenter_ = std::make_unique<communication::NoopPeriodicMessageCenter>();
    } else {
        const Configuration& configuration = agent_.getConfiguration();
        periodicMessageCenter_ = std::make_unique<communication::DispatcherPeriodicMessageCenter>(
            static_cast<std::int64_t>(configuration.getPeriodicTaskIntervalMs()), &timerFactory,
            impl_.getTimeProvider(), impl_.getClusterInfo().getClusterTimeProvider(), impl_.getAgentState(),
            agent_.getLog(), agent_.createIdentificationMessageFactory(), agent_.createPathStatisticsMessageFactory(),
            agent_.createAutosensorStatisticsMessageFactory(),
            agent_.getFlagRegistry().getBoolFlag("debugPeriodicTasks", false), agent_.isOsAgentCommunicationEnabled(),
            dispatcher_.get(),
            [this] { return impl_.getBuiltInModules().getSubAgentRegistry().getSubAgentsSnapshot(); },
            impl_.getAgentStateHandler(), static_cast<std::int64_t>(configuration.getSwitchUrlIntervalMs()));
    }
    periodicMessageCenter_.publish();
}

// Needs both objects. The dispatcher is started before the center, whose tasks send through it;
// the initial setup begins when the dispatcher calls back with its status.
void ServerSession::startCommunication() {
    dispatcher_->start([this](communication::Dispatcher* dispatcher, std::int32_t status, const std::string& message) {
        doInitialSetup(*dispatcher, status, message);
    });
    periodicMessageCenter_->start();
}

// Ties three kinds of server request to the methods that answer them. The handlers capture this
// session, so it has to outlive the dispatcher's calls to them.
void ServerSession::registerRequestHandlers() {
    using IdentificationHandler = communication::detail::RequestHandler<IdentificationRequest>;
    IdentificationHandler::registerWith(
        *dispatcher_, PROTOCOLS__DISPATCHING__CONTENT__TYPE__IDENTIFICATION,
        std::make_shared<IdentificationHandler>(
            [this](const IdentificationHandler::RequestContext& request, communication::MessageAllocator& allocator) {
                return handleIdentification(request, allocator);
            }),
        false);
    using PingHandler = communication::detail::RequestHandler<PingRequest>;
    PingHandler::registerWith(*dispatcher_, PROTOCOLS__DISPATCHING__CONTENT__TYPE__PING,
                              std::make_shared<PingHandler>([this](const PingHandler::RequestContext& request,
                                                                   communication::MessageAllocator& allocator) {
                                  return handlePing(request, allocator);
                              }),
                              false);
    using StringHandler = communication::detail::RequestHandler<StringRequest>;
    StringHandler::registerWith(*dispatcher_, PROTOCOLS__DISPATCHING__CONTENT__TYPE__STRING_RESOLUTION,
                                std::make_shared<StringHandler>([this](const StringHandler::RequestContext& request,
                                                                       communication::MessageAllocator& allocator) {
                                    // The cache is looked up at each request and not at
                                    // registration, so it may be created after this method, but
                                    // before the first such request.
                                    return stringCache_->handleStringResolution(request, allocator);
                                }),
                                false);
}

// Registers two requests whose answers update the cluster data, and one event that expects no
// answer. The lambdas hold references to the cluster info and the cluster time provider, so both
// must stay alive until the center no longer runs its tasks.
void ServerSession::registerPeriodicTasks() {
    communication::PeriodicMessageCenter& center = *periodicMessageCenter_;
    communication::PeriodicTaskSettings settings;
    settings.periods = 1;
    ClusterInfo& clusterInfo = impl_.getClusterInfo();

    using ClusterRuntimeInfoTask = communication::detail::PeriodicRequestTaskHandler<ClusterRuntimeInfoRequest>;
    ClusterRuntimeInfoTask::registerWith(center, PROTOCOLS__DISPATCHING__CONTENT__TYPE__CLUSTER_RUNTIME_INFO,
                                         boost::make_shared<ClusterRuntimeInfoTask>(
                                             [&clusterInfo](communication::MessageAllocator& allocator) {
                                                 return clusterInfo.createClusterRuntimeInfoRequest(allocator);
                                             },
                                             [&clusterInfo](const ClusterRuntimeInfoTask::ResponseContext& response) {
                                                 clusterInfo.handleClusterRuntimeInfoResponse(response);
                                             }),
                                         settings, boost::function<void()>());

    // Changed between the two registrations, so that the cluster time request is registered with
    // high priority and the runtime info request above with the default one.
    settings.highPriority = true;
    ClusterTimeProvider& clusterTime = *clusterInfo.getClusterTimeProvider();
    using ClusterTimeTask = communication::detail::PeriodicRequestTaskHandler<ClusterTimeRequest>;
    ClusterTimeTask::registerWith(center, PROTOCOLS__DISPATCHING__CONTENT__TYPE__CLUSTER_TIME,
                                  boost::make_shared<ClusterTimeTask>(
                                      [&clusterTime](communication::MessageAllocator& allocator) {
                                          return clusterTime.createClusterTimeRequest(allocator);
                                      },
                                      [&clusterTime](const ClusterTimeTask::ResponseContext& response) {
                                          clusterTime.handleClusterTimeResponse(response);
                                      }),
                                  settings, boost::function<void()>());

    // A fresh settings object keeps the high priority of the cluster time task out of the event.
    // The event goes to all servers, since each should learn the agent's state, while the requests
    // above need one answer.
    communication::PeriodicTaskSettings event;
    event.periods = 1;
    event.runImmediately = false;
    event.toAllServers = true;
    event.runWhenInactive = true;
    using AgentStateTask = communication::detail::PeriodicEventTaskHandler<AgentStateMessage>;
    AgentStateTask::registerWith(center, PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_STATE,
                                 boost::make_shared<AgentStateTask>([this](communication::MessageAllocator& allocator) {
                                     return createAgentStateEvent(allocator);
                                 }),
                                 event);
}

void ServerSession::stopCommunication(bool forkedChild) {
    // A periodic request stuck at a stalled server would hold the stop (and the
    // host's exit) for its whole time-out.
    if (dispatcher_ && !forkedChild) dispatcher_->abortTransfers();
    // The center stops before the dispatcher, so that no task starts a new message during the
    // shutdown. In a forked child this step is skipped, because only the thread that called fork
    // exists there.
    if (periodicMessageCenter_ && !forkedChild) periodicMessageCenter_->stop();
    // Also runs in a forked child, but is told so, since the parent's threads cannot be waited for
    // there.
    if (dispatcher_) dispatcher_->shutdown(forkedChild);
}

// The pointer is withdrawn before the object goes, so that other threads no longer pick it up. In
// a forked child the center is left in memory until exit and its destructor does not run.
void ServerSession::releasePeriodicMessageCenter(bool forkedChild) {
    periodicMessageCenter_.withdraw();
    if (forkedChild) {
        util::keepUntilExit(std::move(periodicMessageCenter_));
    } else {
        periodicMessageCenter_.reset();
    }
}

// Call this after stopCommunication. With the flag set, the dispatcher and the string cache are
// both kept until exit; otherwise both are destroyed.
void ServerSession::releaseDispatcher(bool inherited) {
    if (dispatcher_) {
        dispatcher_->setForkedChild(inherited);
        dispatcher_.withdraw();
        if (inherited) {
            util::keepUntilExit(std::move(dispatcher_));
            util::keepUntilExit(std::move(stringCache_));
        } else {
            // The dispatcher goes before the string cache because its string handler uses the
            // cache without a null test.
            dispatcher_.reset();
        }
    }
    // The dispatcher and the string cache feed statistics of the
    // self-monitoring module until they go.
    if (!inherited) stringCache_.reset();
}

}  // namespace impl
}  // namespace agent
