// The dispatcher as the agent and every other subsystem see it: the one object
// through which messages go to the monitoring server and to the host agent,
// request handlers are registered and the statistics read. The agent creates
// it with create() in its initialize, owns it and deletes it through this
// class; sends from any thread, start and shutdown on the agent's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <protobuf-c/protobuf-c.h>
#include <boost/noncopyable.hpp>

#include "agent/communication/ProtocolTypes.h"
#include "agent/communication/dispatcher/DispatcherEasy.h"
#include "agent/communication/dispatcher/DispatcherStatistics.h"
#include "agent/communication/dispatcher/RequestFunctions.h"

namespace agent {
namespace communication {

class IDispatcherHost;

class Dispatcher : private boost::noncopyable, public virtual dispatcher::DispatcherEasy {
public:
    // Called once the server URLs are checked: status 0 a server answered,
    // 1 none answered, 2 the certificate check failed; text: libcurl's error.
    using OnStarted = std::function<void(Dispatcher* dispatcher, std::int32_t status, const std::string& text)>;

    // The dispatcher of the agent, with the options of its configuration; the
    // caller owns it. managedThreadsAvailable: the timer factory's answer.
    // Requires: agent not null ("Illegal argument").
    static Dispatcher* create(IDispatcherHost* agent, bool managedThreadsAvailable);

    // Checks the server URLs, starts the threads and calls onStarted (an empty
    // one is skipped) with a short request time-out; a second call does nothing.
    virtual void start(const OnStarted& onStarted) = 0;
    virtual void wakeAsyncSender() = 0;
    // Waits until what is queued has been sent or backed up, at most the
    // request time-out.
    virtual void flush() = 0;
    // Builds the agent's shutdown message and sends it synchronously. Throws
    // what the synchronous send throws.
    virtual void sendShutdownMessage() = 0;
    // Opens the channel to the host agent when the agent wants it; false otherwise.
    [[nodiscard]] virtual bool connectOsAgentChannel() = 0;
    // Lets the channel check its writing side (it may close it); the channel stays.
    virtual void disconnectOsAgentChannel() {}
    // Any thread: cuts the transfers to a stalled server short, so that threads
    // waiting in them can be stopped; sending goes on with short time-outs.
    virtual void abortTransfers() = 0;
    // Flushes, sends the shutdown message and stops the threads; a forked
    // child only records the flag (it did not inherit the threads).
    virtual void shutdown(bool forkedChild) = 0;
    virtual std::uint64_t getAsyncQueueCapacity() const = 0;
    virtual std::uint64_t getAsyncQueueBytes() const = 0;
    virtual double getAsyncQueuePercent() const = 0;
    virtual std::optional<std::string> getCurrentUrl() = 0;
    // The destructor passes the flag to shutdown.
    virtual void setForkedChild(bool forkedChild) = 0;
    virtual bool isForkedChild() const = 0;
    // The five counters, which the caller may read and increment.
    virtual dispatcher::DispatcherStatistics* getStatistics() = 0;
    // Sends one message to the host agent; the message is always consumed.
    // senderId 0: the agent id. Dropped without a channel or while the agent
    // is deactivated or un-installed.
    virtual void sendToOsAgent(ProtobufCMessage* message, ContentType contentType, std::int32_t senderId) = 0;
    // descriptor decodes the server's requests of that content type.
    virtual void registerRequestHandler(ContentType contentType, dispatcher::RequestFunction function,
                                        bool needsManagedThread, const ProtobufCMessageDescriptor* descriptor) = 0;
    virtual void registerAsyncRequestHandler(ContentType contentType, dispatcher::AsyncRequestFunction function,
                                             bool needsManagedThread, const ProtobufCMessageDescriptor* descriptor) = 0;
};

}  // namespace communication
}  // namespace agent
