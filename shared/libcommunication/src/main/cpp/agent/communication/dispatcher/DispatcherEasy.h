// The basic send operations that the dispatcher the agent holds and the core
// dispatcher share: synchronous and asynchronous sends, connections, the
// message allocator, URL switching and the handling of received envelopes.
// A virtual base without data; implementations are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <protobuf-c/protobuf-c.h>

#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/GenericUniqueMessage.h"
#include "agent/communication/ProtocolTypes.h"
#include "agent/communication/SendContext.h"
#include "util/UrlAvailability.h"

struct Protocols__Dispatching__EnvelopeContainer;

namespace agent {
namespace communication {

class MessageAllocator;

namespace dispatcher {

class Connection;
class ISyncConnection;
class SyncRequestList;

class DispatcherEasy {
public:
    virtual void registerConnection(Connection* connection) = 0;
    virtual void unregisterConnection(Connection* connection) = 0;
    virtual ~DispatcherEasy() = default;

    // Synchronous sends take the message over (it is freed whatever happens).
    // A null connection is the shared default one.
    virtual void sendSyncEvent(ProtobufCMessage* message, ContentType contentType, const SendContext& context,
                               ISyncConnection* connection) = 0;
    virtual void sendSyncResponse(ProtobufCMessage* message, ContentType contentType, const SendContext& context,
                                  std::uint32_t messageId, ISyncConnection* connection) = 0;
    // The decoded response; nothing when responseDescriptor is null or the
    // request is a heartbeat or shutdown without a response.
    virtual std::optional<BaseMessageContext> sendSync0(ProtobufCMessage* request, ContentType contentType,
                                                        const ProtobufCMessageDescriptor* responseDescriptor,
                                                        const SendContext& context, ISyncConnection* connection) = 0;
    virtual MessageAllocator& getMessageAllocator() = 0;
    virtual void setServerUrlGroups(const std::map<std::int32_t, std::list<std::vector<std::string>>>& groups) = 0;
    // The caller owns the connection and deletes it through ISyncConnection.
    virtual ISyncConnection* createSyncConnection() = 0;
    virtual ISyncConnection* createPinnedSyncConnection(const std::string& url) = 0;
    // Queues a message; respondToMessageId 0 makes it one-way with a new id.
    // What the dispatcher does not take stays with the caller's holder.
    virtual void sendAsync(DispatchableUniqueMessage& message, const SendContext& context,
                           std::uint32_t respondToMessageId) = 0;
    virtual void sendAsync(SerializedUniqueMessage& message, const SendContext& context) = 0;
    // Copies the bytes into the allocator and queues them as packed message;
    // when the allocator has no room, onNoAllocatorRoom decides.
    void sendAsyncBytes(const std::vector<std::uint8_t>& bytes, ContentType contentType, const SendContext& context);
    // A message of `size` bytes found no room in the allocator. Throws
    // OutOfMessageBuffersException (the core dispatcher drops and counts it instead).
    virtual void onNoAllocatorRoom(std::size_t size, ContentType contentType);
    virtual void setHeartbeatSucceeded(bool succeeded) = 0;
    // Posts a prepared list over the default connection; the decoded response
    // container goes to handleReceivedMessage.
    virtual Protocols__Dispatching__EnvelopeContainer* sendSyncBatch(SyncRequestList& requests) = 0;
    // Ids come from one counter that starts at 1.
    virtual std::uint32_t nextMessageId() = 0;
    virtual util::UrlAvailability::Result switchUrl() = 0;
    // Returns the response to the requests, queues the server's own requests
    // and frees the container.
    virtual std::optional<BaseMessageContext> handleReceivedMessage(
        Protocols__Dispatching__EnvelopeContainer* container, SyncRequestList& requests,
        const ProtobufCMessageDescriptor* responseDescriptor) = 0;
};

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
