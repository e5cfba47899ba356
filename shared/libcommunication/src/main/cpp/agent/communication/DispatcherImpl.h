// The dispatcher the agent holds: the core dispatcher completed by the
// agent-state gate, the start sequence (URL check, then the initial set-up
// callback on a short time-out), the channel to the host agent, the shutdown
// message, the managed-runtime hooks and the self-monitoring counters. Made by
// Dispatcher::create; sends from any thread, start and shutdown on the
// agent's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/communication/Dispatcher.h"
#include "agent/communication/DispatcherSettings.h"
#include "agent/communication/IDispatcherHost.h"
#include "agent/communication/dispatcher/CoreDispatcher.h"
#include "util/StdMutex.h"

namespace mqcomm {
class ClientMessageQueueTransport;
}

namespace agent {
namespace communication {

class DispatcherImpl : public dispatcher::CoreDispatcher, public virtual Dispatcher {
public:
    // Registers the statistics counters with the agent's self-monitoring module.
    // Requires: host not null ("Illegal argument").
    DispatcherImpl(IDispatcherHost* host, const DispatcherSettings& settings, bool managedThreadsAvailable);
    ~DispatcherImpl() override;

    void start(const OnStarted& onStarted) override;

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

    void wakeAsyncSender() override { CoreDispatcher::wakeAsyncSender(); }
    void flush() override { CoreDispatcher::flush(); }
    // Creates the transport to the host agent when the agent wants it; throws
    // what its constructor throws (mqcomm::MQException code 20).
    [[nodiscard]] bool connectOsAgentChannel() override;
    void disconnectOsAgentChannel() override;
    void abortTransfers() override { CoreDispatcher::abortTransfers(); }
    void shutdown(bool forkedChild) override;
    std::uint64_t getAsyncQueueCapacity() const override { return CoreDispatcher::getAsyncQueueCapacity(); }
    std::uint64_t getAsyncQueueBytes() const override { return CoreDispatcher::getAsyncQueueBytes(); }
    double getAsyncQueuePercent() const override;
    std::optional<std::string> getCurrentUrl() override { return CoreDispatcher::getCurrentUrl(); }
    void setForkedChild(bool forkedChild) override { forkedChild_ = forkedChild; }
    bool isForkedChild() const override { return forkedChild_; }
    dispatcher::DispatcherStatistics* getStatistics() override { return CoreDispatcher::getStatistics(); }
    void sendToOsAgent(ProtobufCMessage* message, ContentType contentType, std::int32_t senderId) override;
    void registerRequestHandler(ContentType contentType, dispatcher::RequestFunction function, bool needsManagedThread,
                                const ProtobufCMessageDescriptor* descriptor) override;
    void registerAsyncRequestHandler(ContentType contentType, dispatcher::AsyncRequestFunction function,
                                     bool needsManagedThread, const ProtobufCMessageDescriptor* descriptor) override;

    void sendShutdownMessage() override;
    // Posts the shutdown message synchronously to all servers at HIGH priority
    // over the default connection; any response is dropped.
    // Requires: request not null.
    void sendShutdownMessage(ProtobufCMessage* request);

    // The self-monitoring getters. A plug-in agent answers 0 to every unsigned
    // key; a transfer figure is reset by reading it. An unknown key throws
    // util::IllegalArgumentException "unknown key".
    std::uint64_t getStatisticsCounterUInt64(const std::string& key);
    double getStatisticsCounterDouble(const std::string& key);

protected:
    void beforeShutdown() override;
    void attachCurrentThread(const char* name, bool daemon) override;
    void detachCurrentThread() override;

private:
    [[nodiscard]] bool sendingAllowed() const;
    void logStarted(std::int32_t status);
    void registerCounters();
    void unregisterCounters();

    IDispatcherHost* host_;
    DispatcherSettings settings_;
    util::StdRecursiveMutex osAgentChannelMutex_;
    std::unique_ptr<mqcomm::ClientMessageQueueTransport> osAgentChannel_ KESTROVA_GUARDED_BY(osAgentChannelMutex_);
    bool pluginAgent_;
    bool forkedChild_ = false;
    bool countersRegistered_ = false;
};

}  // namespace communication
}  // namespace agent
