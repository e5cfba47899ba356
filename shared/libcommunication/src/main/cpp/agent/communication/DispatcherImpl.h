// The dispatcher as the agent uses it: the core dispatcher with the
// agent-state gate, the start sequence (URL check, then the initial set-up
// callback on a short time-out), the shutdown message and the channel to the
// host agent. Created and owned by the agent; sends from any thread,
// start and shutdown on the agent's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/communication/IDispatcherHost.h"
#include "agent/communication/dispatcher/CoreDispatcher.h"

namespace mqcomm {
class ClientMessageQueueTransport;
}

namespace agent {
namespace communication {

// The options the dispatcher reads from the agent's configuration.
struct DispatcherSettings {
    std::uint64_t bufferSize = 24u << 20;
    std::uint64_t asyncMessageQueueSize = 10u << 20;
    std::uint64_t backupQueueSize = 10u << 20;
    std::uint64_t periodicTaskIntervalMs = 1000;
    std::int64_t limitInitialEndpoints = -1;
    std::string proxy;
    std::vector<std::string> serverUrls;
    std::string serverCertificatePath;
    std::string fullServerCertificatePath;
};

class DispatcherImpl : public dispatcher::CoreDispatcher {
public:
    using OnStarted = std::function<void(DispatcherImpl*, std::int32_t status, const std::string& message)>;

    // Requires: host not null ("Illegal argument").
    DispatcherImpl(IDispatcherHost* host, const DispatcherSettings& settings, bool managedThreadsAvailable);
    ~DispatcherImpl() override;

    // Checks the server URLs, starts the threads and calls onStarted with the
    // outcome; a second call does nothing.
    void start(const OnStarted& onStarted);

    // The agent-state gate: in states 2 and 3 synchronous sends free the
    // message and throw IllegalStateException, asynchronous sends are dropped.
    void sendSyncEvent(ProtobufCMessage* message, ContentType contentType, const SendContext& context,
                       dispatcher::ISyncConnection* connection) override;
    void sendSyncResponse(ProtobufCMessage* message, ContentType contentType, const SendContext& context,
                          std::uint32_t messageId, dispatcher::ISyncConnection* connection) override;
    std::optional<BaseMessageContext> sendSync0(ProtobufCMessage* request, ContentType contentType,
                                                const ProtobufCMessageDescriptor* responseDescriptor,
                                                const SendContext& context,
                                                dispatcher::ISyncConnection* connection) override;
    void sendAsync(DispatchableUniqueMessage& message, const SendContext& context,
                   std::uint32_t respondToMessageId) override;
    void sendAsync(SerializedUniqueMessage& message, const SendContext& context) override;

    // Creates the transport to the host agent when the agent wants it; throws
    // what its constructor throws (mqcomm::MQException code 20).
    bool connectOsAgentChannel();
    void disconnectOsAgentChannel();
    // Sends one message to the host agent; the message is always consumed.
    // senderId 0: the agent id.
    void sendToOsAgent(ProtobufCMessage* message, ContentType contentType, std::int32_t senderId);

    // Posts SHUTDOWN to all servers at HIGH priority over the default connection.
    // Requires: request not null.
    void sendShutdownMessage(ProtobufCMessage* request);
    void shutdown(bool forkedChild) override;
    void setForkedChild(bool forkedChild) { forkedChild_ = forkedChild; }
    bool isForkedChild() const { return forkedChild_; }
    double getAsyncQueuePercent() const;

protected:
    void beforeShutdown() override;

private:
    bool sendingAllowed() const;

    IDispatcherHost* host_;
    DispatcherSettings settings_;
    std::recursive_mutex osAgentChannelMutex_;
    std::unique_ptr<mqcomm::ClientMessageQueueTransport> osAgentChannel_;
    bool forkedChild_ = false;
};

}  // namespace communication
}  // namespace agent
