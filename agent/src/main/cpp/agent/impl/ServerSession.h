// The agent's conversation with the server, in communicating processes: the
// string cache, the dispatcher, the periodic message centre, the request
// handlers, the initial set-up exchange and the identification updates.
// Owned by the agent's private state; built, started and stopped by the
// agent's initialize and shutdown on the host's thread; the getters and the
// handlers serve any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/noncopyable.hpp>

#include "agent/AbstractCachedStrings.h"
#include "util/PublishedPointer.h"

struct Protocols__Messages__Configuration__AgentState;
struct Protocols__Messages__Identification;
struct Protocols__Messages__Shared__PingResponse;

namespace agent {

class Agent;
class TimerFactory;

namespace communication {
class BaseMessageContext;
class Dispatcher;
class MessageAllocator;
class PeriodicMessageCenter;
}  // namespace communication

namespace impl {

class AgentImpl;

class ServerSession : private boost::noncopyable {
public:
    // Creates nothing: initialize builds the parts in the order below.
    ServerSession(Agent& agent, AgentImpl& impl);
    ~ServerSession();

    // Creates the string cache unless one exists: the concurrent one unless
    // the debug flag asks for the simple one.
    void ensureStringCache();
    AbstractCachedStrings* getStringCache() const { return stringCache_.get(); }
    // Creates and publishes the dispatcher.
    communication::Dispatcher& createDispatcher(bool managedThreadsAvailable);
    // Null before initialize and in MASTER and WORKER processes.
    communication::Dispatcher* getDispatcher() const { return dispatcher_.load(); }
    // The no-op center for the plug-in agent, else the dispatcher's; published.
    void createPeriodicMessageCenter(TimerFactory& timerFactory);
    communication::PeriodicMessageCenter* getPeriodicMessageCenter() const { return periodicMessageCenter_.load(); }
    // Starts the dispatcher (its on-started callback runs doInitialSetup),
    // then the periodic message center.
    void startCommunication();
    // The request handlers for identification, ping and string resolution.
    void registerRequestHandlers();
    // The cluster runtime info and cluster time requests and the agent state event.
    void registerPeriodicTasks();
    // Aborts the transfers and stops the periodic message center (not in a
    // forked child), then shuts the dispatcher down; each only if it exists.
    void stopCommunication(bool forkedChild);

    // The dispatcher's on-started callback: the cluster time request, then the
    // initial set-up request; reports the outcome to the agent's
    // onInitialSetupDone. Never throws.
    void doInitialSetup(communication::Dispatcher& dispatcher, std::int32_t status, const std::string& lastError);
    // No server answered the initial set-up; never reset.
    bool hasStartedWithoutServer() const { return startedWithoutServer_.load(); }
    bool isConfigurationRequestInInitialSetup() const { return configurationRequestInInitialSetup_; }

    // A new, empty PingResponse. Throws OutOfMessageBuffersException.
    Protocols__Messages__Shared__PingResponse* handlePing(const communication::BaseMessageContext& request,
                                                          communication::MessageAllocator& allocator);
    // A new AgentState event filled by the agent. Throws
    // util::AssertionErrorException without an agent state, OutOfMessageBuffersException.
    Protocols__Messages__Configuration__AgentState* createAgentStateEvent(communication::MessageAllocator& allocator);
    // The request handler for IdentificationRequest: this agent's
    // Identification for its own id, the sub-agent registry's answer (null
    // for an unknown id) for any other. Throws util::IllegalArgumentException
    // "request.target().isAgent()" for a request not addressed to an agent.
    Protocols__Messages__Identification* handleIdentification(const communication::BaseMessageContext& request,
                                                              communication::MessageAllocator& allocator);
    // After a suspension on AWS Lambda the agent identifies itself again
    // (sendIdentificationUpdate). Called by set-up.
    void listenForSuspensions();
    // After a suspension of at least 5000 ms on AWS Lambda: enqueues the
    // Identification to all servers. Exceptions reach the caller.
    void sendIdentificationUpdate(std::int64_t durationMillis);

    // Tear-down steps the private state's destructor orders among its others.
    // Ends the periodic message center's timers (their tasks use the modules,
    // the containers and the dispatcher); a forked child, which has none of
    // the parent's timer threads to join, leaves its copy until exit.
    void releasePeriodicMessageCenter(bool forkedChild);
    // Deletes the dispatcher and the string cache, or leaves them until exit
    // in a copy inherited through fork.
    void releaseDispatcher(bool inherited);

private:
    std::unique_ptr<AbstractCachedStrings> createStringCache();
    void initialClusterTimeRequest(communication::Dispatcher& dispatcher);
    void initialSetupRequest(communication::Dispatcher& dispatcher);
    // Enqueues an Identification to all servers. Throws what building or queueing throws.
    void sendIdentification(communication::Dispatcher& dispatcher);
    std::uint64_t millisSince(std::uint64_t startTick);
    std::uint64_t currentTick();

    Agent& agent_;
    AgentImpl& impl_;
    std::unique_ptr<AbstractCachedStrings> stringCache_;
    util::PublishedPointer<communication::PeriodicMessageCenter> periodicMessageCenter_;
    util::PublishedPointer<communication::Dispatcher> dispatcher_;
    std::atomic<bool> startedWithoutServer_{false};
    bool configurationRequestInInitialSetup_ = true;
};

}  // namespace impl
}  // namespace agent
