#include "agent/communication/DispatcherImpl.h"

#include <vector>

#include "agent/communication/IllegalStateException.h"
#include "agent/communication/Message.h"
#include "agent/communication/OutOfMessageBuffersException.h"
#include "agent/communication/dispatcher/Connection.h"
#include "agent/communication/dispatcher/MessageLog.h"
#include "agent/communication/dispatcher/RoutingHeader.h"
#include "agent/communication/dispatcher/SyncRequestList.h"
#include "mqcomm/ClientMessageQueueTransport.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/messages.pb-c.h"
#include "util/FlagRegistry.h"
#include "util/HttpTransport.h"
#include "util/ITimeProvider.h"
#include "util/IllegalArgumentException.h"
#include "util/Log.h"
#include "util/Preconditions.h"
#include "util/ThrowWithLocation.h"

namespace agent {
namespace communication {

namespace {

constexpr const char* QUEUE_NAME = "discovery_entry_point";
// Frames kept for the host agent while it is away.
constexpr std::uint64_t OS_AGENT_SEND_BUFFER_FRAMES = 5000;

// Frees a message the caller handed over and throws the gate's refusal.
[[noreturn]] void refuse(ProtobufCMessage* message, const char* text) {
    if (message != nullptr) MessageAllocator::freeUnpacked(message);
    throw IllegalStateException(text);
}

std::uint64_t elapsedMillis(util::ITimeProvider* provider, std::uint64_t startTicks) {
    if (provider == nullptr || startTicks == ~std::uint64_t(0)) return 0;
    return static_cast<std::uint64_t>(
        provider->ticksToMicros(static_cast<std::int64_t>(provider->getTicks() - startTicks)) / 1000);
}

}  // namespace

DispatcherImpl::DispatcherImpl(IDispatcherHost* host, const DispatcherSettings& settings, bool managedThreadsAvailable)
    : CoreDispatcher(util::detail::requireNotNull(host), settings.bufferSize, settings.asyncMessageQueueSize,
                     settings.backupQueueSize, managedThreadsAvailable, nullptr,
                     static_cast<std::int64_t>(300 * settings.periodicTaskIntervalMs)),
      host_(host),
      settings_(settings) {}

DispatcherImpl::~DispatcherImpl() {
    try {
        shutdown(forkedChild_);
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log(), util::Log::LOG_SEVERE, "Dispatcher shutdown failed: %s", error.what());
    } catch (...) {
    }
}

bool DispatcherImpl::sendingAllowed() const {
    const std::int32_t state = host_->getAgentState();
    return state != 2 && state != 3;
}

void DispatcherImpl::start(const OnStarted& onStarted) {
    if (isInitialized()) return;
    const bool debug = host_->getFlagRegistry().getBoolFlag("debugCommunicationNative", false)->get();
    if (debug) {
        KESTROVA_LOGF(log(), util::Log::LOG_DEBUG, "CAInfo file used for communication: %s",
                      settings_.serverCertificatePath.c_str());
    }
    const util::UrlAvailability::Result result = initialize(
        settings_.serverUrls, settings_.limitInitialEndpoints, !host_->isStandalone(), settings_.proxy,
        settings_.serverCertificatePath, settings_.fullServerCertificatePath, host_->getConsumptionHandler());
    setSyncRequestTimeout(SHORT_TIMEOUT_MICROS);
    try {
        if (onStarted) onStarted(this, result.status, result.message);
    } catch (...) {
        setSyncRequestTimeout(REQUEST_TIMEOUT_MICROS);
        throw;
    }
    setSyncRequestTimeout(REQUEST_TIMEOUT_MICROS);
    const std::optional<std::string> url = getCurrentUrl();
    if (url) {
        KESTROVA_LOGF(log(), util::Log::LOG_INFO, "Dispatcher started - using %s%s",
                      result.status != 0 ? "non working URL " : "", url->c_str());
    } else {
        KESTROVA_LOGF(log(), util::Log::LOG_INFO, "Dispatcher started - not connected to any server");
    }
}

void DispatcherImpl::sendSyncEvent(ProtobufCMessage* message, ContentType contentType, const SendContext& context,
                                   dispatcher::ISyncConnection* connection) {
    if (!sendingAllowed()) refuse(message, "sending sync event message failed. Task is not allowed.");
    CoreDispatcher::sendSyncEvent(message, contentType, context, connection);
}

void DispatcherImpl::sendSyncResponse(ProtobufCMessage* message, ContentType contentType, const SendContext& context,
                                      std::uint32_t messageId, dispatcher::ISyncConnection* connection) {
    if (!sendingAllowed()) refuse(message, "sending sync response message failed. Task is not allowed.");
    CoreDispatcher::sendSyncResponse(message, contentType, context, messageId, connection);
}

std::optional<BaseMessageContext> DispatcherImpl::sendSync0(ProtobufCMessage* request, ContentType contentType,
                                                            const ProtobufCMessageDescriptor* responseDescriptor,
                                                            const SendContext& context,
                                                            dispatcher::ISyncConnection* connection) {
    if (!sendingAllowed()) refuse(request, "sending sync message failed. Task is not allowed.");
    return CoreDispatcher::sendSync0(request, contentType, responseDescriptor, context, connection);
}

void DispatcherImpl::sendAsync(DispatchableUniqueMessage& message, const SendContext& context,
                               std::uint32_t respondToMessageId) {
    if (!sendingAllowed()) return;  // the caller's holder frees the message
    CoreDispatcher::sendAsync(message, context, respondToMessageId);
}

void DispatcherImpl::sendAsync(SerializedUniqueMessage& message, const SendContext& context) {
    if (!sendingAllowed()) return;
    CoreDispatcher::sendAsync(message, context);
}

bool DispatcherImpl::connectOsAgentChannel() {
    if (!host_->isOsAgentCommunicationEnabled()) return false;
    KESTROVA_LOGF(log(), util::Log::LOG_INFO, "Using socket/pipe communication with OS Agent: %s", QUEUE_NAME);
    auto channel = std::make_unique<mqcomm::ClientMessageQueueTransport>(
        log(), QUEUE_NAME, mqcomm::ClientMessageQueueTransport::MODE_WRITER_WITH_READER,
        host_->getFlagRegistry().getBoolFlag("debugSocketPipeLogNative", false), OS_AGENT_SEND_BUFFER_FRAMES);
    std::lock_guard<std::recursive_mutex> guard(osAgentChannelMutex_);
    osAgentChannel_ = std::move(channel);
    return osAgentChannel_ != nullptr;
}

void DispatcherImpl::disconnectOsAgentChannel() {
    std::lock_guard<std::recursive_mutex> guard(osAgentChannelMutex_);
    if (osAgentChannel_) {
        KESTROVA_LOGF(log(), util::Log::LOG_INFO, "Disconnecting socket/pipe communication channel with OS Agent: %s",
                      QUEUE_NAME);
        osAgentChannel_->disconnect();
    }
}

void DispatcherImpl::sendToOsAgent(ProtobufCMessage* message, ContentType contentType, std::int32_t senderId) {
    struct FreeMessage {
        ProtobufCMessage* message;
        ~FreeMessage() {
            if (message != nullptr) MessageAllocator::freeUnpacked(message);
        }
    } owner{message};
    if (message == nullptr || !sendingAllowed()) return;
    {
        std::lock_guard<std::recursive_mutex> guard(osAgentChannelMutex_);
        if (!osAgentChannel_) return;
    }
    dispatcher::RoutingValues values;
    values.sender = PROTOCOLS__DISPATCHING__ENTITY__TYPE__AGENT;
    values.senderId = senderId != 0 ? senderId : host_->getAgentId();
    values.target = PROTOCOLS__DISPATCHING__ENTITY__TYPE__AGENT;
    values.targetId = 0;
    values.mepType = PROTOCOLS__DISPATCHING__MEP__TYPE__ONEWAY;
    values.priority = PROTOCOLS__DISPATCHING__PRIORITY__NORMAL;
    values.messageId = 0;
    values.contentType = contentType;
    const std::size_t size = protobuf_c_message_get_packed_size(message);
    Protocols__Dispatching__Message* header =
        dispatcher::buildRoutingHeader(getMessageAllocator(), values, Attributes(), nullptr, size,
                                       [message](std::uint8_t* out) { protobuf_c_message_pack(message, out); });
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(protobuf_c_message_get_packed_size(&header->base));
        protobuf_c_message_pack(&header->base, bytes.data());
    } catch (...) {
        MessageAllocator::freeUnpacked(&header->base);
        throw;
    }
    std::lock_guard<std::recursive_mutex> guard(osAgentChannelMutex_);
    if (host_->getFlagRegistry().getBoolFlag("debugCommunicationNative", false)->get()) {
        dispatcher::log_message(log(), "Message sent (mq)", header);
    }
    MessageAllocator::freeUnpacked(&header->base);
    if (osAgentChannel_) osAgentChannel_->send(bytes.data(), bytes.size());
}

void DispatcherImpl::sendShutdownMessage(ProtobufCMessage* request) {
    if (request == nullptr) KESTROVA_THROW(util::IllegalArgumentException, "request != NULL");
    util::ITimeProvider* provider = host_->getTimeProvider();
    const std::uint64_t started = provider != nullptr ? provider->getTicks() : ~std::uint64_t(0);
    dispatcher::SyncRequestList requests(PROTOCOLS__DISPATCHING__MEP__TYPE__REQUEST,
                                         PROTOCOLS__DISPATCHING__CONTENT__TYPE__SHUTDOWN,
                                         PROTOCOLS__DISPATCHING__PRIORITY__HIGH, &getMessageAllocator());
    requests.add(SendContext(0, Target::Server(Target::ALL_SERVERS), PROTOCOLS__DISPATCHING__PRIORITY__HIGH),
                 nextMessageId(), request);
    // Any response is dropped.
    handleReceivedMessage(sendSyncBatch(requests), requests, nullptr);
    KESTROVA_LOGF(log(), util::Log::LOG_INFO, "Successfully sent shutdown message (%lums)",
                  static_cast<unsigned long>(elapsedMillis(provider, started)));
}

void DispatcherImpl::beforeShutdown() {
    using ShutdownMessage = Message<Protocols__Messages__ShutdownMessage, protocols__messages__shutdown_message__init>;
    try {
        ShutdownMessage request = ShutdownMessage::create(getMessageAllocator());
        sendShutdownMessage(request.base());
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log(), util::Log::LOG_WARNING, "Sending shutdown message failed: %s", error.what());
    }
}

void DispatcherImpl::shutdown(bool forkedChild) {
    if (!isInitialized() || forkedChild) {
        CoreDispatcher::shutdown(forkedChild);  // records the flag; a forked child sends and joins nothing
        return;
    }
    abortTransfers();
    CoreDispatcher::shutdown(false);
    std::lock_guard<std::recursive_mutex> guard(osAgentChannelMutex_);
    osAgentChannel_.reset();
}

double DispatcherImpl::getAsyncQueuePercent() const {
    return static_cast<double>(getAsyncQueueBytes()) * 100.0 / static_cast<double>(getAsyncQueueCapacity());
}

}  // namespace communication
}  // namespace agent
