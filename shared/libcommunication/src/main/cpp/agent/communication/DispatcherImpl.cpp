/*
 * Completes the core dispatcher with what depends on the agent: each send asks the host's state
 * first and then goes on to the core implementation. A normal agent's start checks the servers and
 * runs the set-up callback under a short time-out; shutdown removes the counters, cuts transfers
 * short, stops the core and finally destroys the host agent channel. A plug-in agent only marks
 * itself initialized and uninitialized. Messages for the host agent bypass the server queues and
 * go through a separate channel guarded by its own mutex. One table of counters drives
 * registration, lookup and removal of the statistics getters.
 */
#include "agent/communication/DispatcherImpl.h"

#include <vector>

#include "agent/Configuration.h"
#include "agent/IManagedRuntime.h"
#include "agent/communication/IllegalStateException.h"
#include "agent/communication/OutOfMessageBuffersException.h"
#include "agent/communication/dispatcher/Connection.h"
#include "agent/communication/dispatcher/MessageLog.h"
#include "agent/communication/dispatcher/RoutingHeader.h"
#include "agent/communication/dispatcher/SyncRequestList.h"
#include "mqcomm/ClientMessageQueueTransport.h"
#include "protocols/dispatching.pb-c.h"
#include "util/FlagRegistry.h"
#include "util/HttpTransport.h"
#include "util/ISelfMonitoring.h"
#include "util/ITimeProvider.h"
#include "util/IllegalArgumentException.h"
#include "util/LockGuard.h"
#include "util/Log.h"
#include "util/Preconditions.h"
#include "util/ThrowWithLocation.h"

namespace agent {
namespace communication {

namespace {

constexpr const char* QUEUE_NAME = "discovery_entry_point";
// Frames kept for the host agent while it is away.
constexpr std::uint64_t OS_AGENT_SEND_BUFFER_FRAMES = 5000;

// The self-monitoring counters, in the order they are registered.
enum class Counter {
    ALLOCATOR_PERCENT,
    ASYNC_QUEUE_SIZE,
    BACKUP_QUEUE_SIZE,
    ASYNC_QUEUE_PERCENT,
    BACKUP_QUEUE_PERCENT,
    ASYNC_TIME,
    ASYNC_UPLOAD,
    ASYNC_DOWNLOAD,
    SYNC_TIME,
    SYNC_UPLOAD,
    SYNC_DOWNLOAD,
    DROPPED_MESSAGE_BUFFERS,
    RECONNECTS,
    SKIPPED_MESSAGES,
    ENVELOPE_PAYLOAD_BYTES,
    ENVELOPE_MESSAGE_COUNT,
    BACKUP_QUEUE_OVERFLOW_MESSAGES
};

// isDouble decides which of the two getters serves the key and with which kind of provider it is
// registered and unregistered.
struct CounterRow {
    const char* key;
    Counter counter;
    bool isDouble;
};

// A new counter needs a value in Counter, a row here and a case in the getter of its kind;
// registration and removal follow from the row.
constexpr CounterRow COUNTERS[] = {
    {"agent.communication.allocator.percent", Counter::ALLOCATOR_PERCENT, true},
    {"agent.communication.asyncqueue.size", Counter::ASYNC_QUEUE_SIZE, false},
    {"agent.communication.backupqueue.size", Counter::BACKUP_QUEUE_SIZE, false},
    {"agent.communication.asyncqueue.percent", Counter::ASYNC_QUEUE_PERCENT, true},
    {"agent.communication.backupqueue.percent", Counter::BACKUP_QUEUE_PERCENT, true},
    {"agent.communication.transfer.async.time.ms", Counter::ASYNC_TIME, false},
    {"agent.communication.transfer.async.upload.bytes", Counter::ASYNC_UPLOAD, false},
    {"agent.communication.transfer.async.download.bytes", Counter::ASYNC_DOWNLOAD, false},
    {"agent.communication.transfer.sync.time.ms", Counter::SYNC_TIME, false},
    {"agent.communication.transfer.sync.upload.bytes", Counter::SYNC_UPLOAD, false},
    {"agent.communication.transfer.sync.download.bytes", Counter::SYNC_DOWNLOAD, false},
    {"agent.communication.droppedMessageBuffers", Counter::DROPPED_MESSAGE_BUFFERS, false},
    {"agent.communication.reconnects", Counter::RECONNECTS, false},
    {"agent.communication.skippedMessages", Counter::SKIPPED_MESSAGES, false},
    {"agent.communication.transfer.async.envelope.payload.bytes", Counter::ENVELOPE_PAYLOAD_BYTES, false},
    {"agent.communication.transfer.async.envelope.messagecount", Counter::ENVELOPE_MESSAGE_COUNT, false},
    {"agent.communication.backupqueue.overflow.messages", Counter::BACKUP_QUEUE_OVERFLOW_MESSAGES, false},
};

// The row of a key of the wanted kind; null for any other key.
const CounterRow* findCounter(const std::string& key, bool isDouble) {
    // The kind is part of the match, so a percent key asked for as unsigned is treated like an
    // unknown key.
    for (const CounterRow& row : COUNTERS) {
        if (row.isDouble == isDouble && key == row.key) return &row;
    }
    return nullptr;
}

double percent(std::uint64_t part, std::uint64_t whole) {
    // The conversion comes before the division, so fractions survive: 1 of 8 gives 12.5.
    return static_cast<double>(part) * 100.0 / static_cast<double>(whole);
}

// Frees a message the caller handed over and throws the gate's refusal.
[[noreturn]] void refuse(ProtobufCMessage* message, const char* text) {
    // Synchronous sends consume the message even when they are refused, so the caller must not
    // free it after the exception.
    if (message != nullptr) MessageAllocator::freeUnpacked(message);
    throw IllegalStateException(text);
}

std::uint64_t elapsedMillis(util::ITimeProvider* provider, std::uint64_t startTicks) {
    // All bits set is the mark sendShutdownMessage uses for "no time provider at the start"; the
    // elapsed time then reads 0. Otherwise microseconds are cut down to whole milliseconds, so
    // 2500 becomes 2.
    if (provider == nullptr || startTicks == ~std::uint64_t(0)) return 0;
    return static_cast<std::uint64_t>(
        provider->ticksToMicros(static_cast<std::int64_t>(provider->getTicks() - startTicks)) / 1000);
}

}  // namespace

Dispatcher* Dispatcher::create(IDispatcherHost* agent, bool managedThreadsAvailable) {
    // Must come first, because the next statement already asks the agent for its configuration.
    util::detail::requireNotNull(agent);
    return new DispatcherImpl(agent, DispatcherSettings::fromConfiguration(agent->getConfiguration()),
                              managedThreadsAvailable);
}

// The base is constructed before host_ and settings_, so its arguments have to come from the
// parameters and not from the members.
DispatcherImpl::DispatcherImpl(IDispatcherHost* host, const DispatcherSettings& settings, bool managedThreadsAvailable)
    : CoreDispatcher(util::detail::requireNotNull(host), settings.bufferSize, settings.asyncMessageQueueSize,
                     settings.backupQueueSize, managedThreadsAvailable,
                     host->getFlagRegistry().getIntFlag("native.dispatcher.maxAsyncPayloadSizeInBytes", 524288),
                     static_cast<std::int64_t>(300 * settings.periodicTaskIntervalMs)),
      host_(host),
      settings_(settings),
      pluginAgent_(host->getAgentType() == AGENT_TYPE_PLUGIN) {
    // Registered last, as the getters read members and may be called once they are known to the
    // self-monitoring module.
    registerCounters();
}

DispatcherImpl::~DispatcherImpl() {
    try {
        // Called here and not left to a base destructor: while this body runs, virtual calls still
        // reach this class's hooks, such as beforeShutdown. Exceptions are caught because one
        // leaving a destructor would terminate the process.
        shutdown(forkedChild_);
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log(), util::Log::LOG_SEVERE, "Dispatcher shutdown failed: %s", error.what());
    } catch (...) {
    }
    // Also in a forked child or without a start: the getters are bound to this object.
    try {
        unregisterCounters();
    } catch (...) {
    }
}

void DispatcherImpl::registerCounters() {
    util::ISelfMonitoring* counters = host_->getSelfMonitoring();
    // Without a self-monitoring module countersRegistered_ stays false, and unregisterCounters
    // then has nothing to do.
    if (counters == nullptr) return;
    for (const CounterRow& row : COUNTERS) {
        if (row.isDouble) {
            counters->registerDoubleProvider(
                row.key, [this](const std::string& key) { return getStatisticsCounterDouble(key); });
        } else {
            counters->registerUnsignedProvider(
                row.key, [this](const std::string& key) { return getStatisticsCounterUInt64(key); });
        }
    }
    countersRegistered_ = true;
}

void DispatcherImpl::unregisterCounters() {
    if (!countersRegistered_) return;
    // Cleared before the providers are removed, so that the destructor's call after a normal
    // shutdown returns at once.
    countersRegistered_ = false;
    util::ISelfMonitoring* counters = host_->getSelfMonitoring();
    if (counters == nullptr) return;
    for (const CounterRow& row : COUNTERS) {
        if (row.isDouble) {
            counters->unregisterDoubleProvider(row.key);
        } else {
            counters->unregisterUnsignedProvider(row.key);
        }
    }
}

std::uint64_t DispatcherImpl::getStatisticsCounterUInt64(const std::string& key) {
    // Comes before the lookup, so a plug-in agent gets 0 even for a key that would otherwise
    // throw.
    if (pluginAgent_) return 0;
    const CounterRow* row = findCounter(key, false);
    if (row == nullptr) KESTROVA_THROW(util::IllegalArgumentException, "unknown key");
    dispatcher::DispatcherStatistics& statistics = *getStatistics();
    switch (row->counter) {
        case Counter::ASYNC_QUEUE_SIZE:
            return getAsyncQueueBytes();
        case Counter::BACKUP_QUEUE_SIZE:
            return getBackupQueue().bytes();
        case Counter::ASYNC_TIME:
            // Taking a transfer figure resets it, so two readers would share the amount between
            // them: after 500 ms of transfers the first reads 500 and the second 0. The statistics
            // loaded further down are only read and keep their value.
            return takeTransferCounter(true, util::TransferCounter::TIME_MS);
        case Counter::ASYNC_UPLOAD:
            return takeTransferCounter(true, util::TransferCounter::UPLOADED_BYTES);
        case Counter::ASYNC_DOWNLOAD:
            return takeTransferCounter(true, util::TransferCounter::DOWNLOADED_BYTES);
        case Counter::SYNC_TIME:
            return takeTransferCounter(false, util::TransferCounter::TIME_MS);
        case Counter::SYNC_UPLOAD:
            return takeTransferCounter(false, util::TransferCounter::UPLOADED_BYTES);
        case Counter::SYNC_DOWNLOAD:
            return takeTransferCounter(false, util::TransferCounter::DOWNLOADED_BYTES);
        case Counter::DROPPED_MESSAGE_BUFFERS:
            return statistics.droppedMessageBuffers.load();
        case Counter::RECONNECTS:
            return statistics.reconnects.load();
        case Counter::SKIPPED_MESSAGES:
            return statistics.skippedMessages.load();
        case Counter::ENVELOPE_PAYLOAD_BYTES:
            return statistics.envelopePayloadBytes.load();
        case Counter::ENVELOPE_MESSAGE_COUNT:
            return statistics.envelopeMessageCount.load();
        case Counter::BACKUP_QUEUE_OVERFLOW_MESSAGES:
            return statistics.backupQueueOverflowMessages.load();
        // Rows of the double kind cannot get here, since findCounter filters them out. An unsigned
        // row added without a case would silently read 0.
        default:
            return 0;
    }
}

double DispatcherImpl::getStatisticsCounterDouble(const std::string& key) {
    // There is no plug-in shortcut here, unlike in the unsigned getter: a plug-in agent gets the
    // computed ratios.
    const CounterRow* row = findCounter(key, true);
    if (row == nullptr) KESTROVA_THROW(util::IllegalArgumentException, "unknown key");
    switch (row->counter) {
        case Counter::ALLOCATOR_PERCENT:
            return percent(getMessageAllocator().getUsedBytes(), getMessageAllocator().getCapacity());
        case Counter::ASYNC_QUEUE_PERCENT:
            return getAsyncQueuePercent();
        case Counter::BACKUP_QUEUE_PERCENT:
            return percent(getBackupQueue().bytes(), getBackupQueue().capacity());
        default:
            return 0;
    }
}

bool DispatcherImpl::sendingAllowed() const {
    // The state is asked for at each send and not cached, so a change takes effect with the next
    // message. No lock is held, so a send that has passed the gate goes on even if the state
    // changes meanwhile.
    const std::int32_t state = host_->getAgentState();
    return state != 2 && state != 3;
}

void DispatcherImpl::start(const OnStarted& onStarted) {
    // A repeated call returns without running onStarted again.
    if (isInitialized()) return;
    // This branch skips the URL check and the callback. It never calls initialize, which is why
    // shutdown pairs it with markUninitialized instead of the core shutdown.
    if (pluginAgent_) {
        // A plug-in agent never talks to the server itself.
        markInitialized();
        logStarted(util::UrlAvailability::AVAILABLE);
        return;
    }
    const bool debug = debugCommunication();
    if (debug) {
        KESTROVA_LOGF(log(), util::Log::LOG_DEBUG, "CAInfo file used for communication: %s",
                      settings_.serverCertificatePath.c_str());
    }
    const util::UrlAvailability::Result result = initialize(
        settings_.serverUrls, settings_.limitInitialEndpoints, !host_->isStandalone(), settings_.proxy,
        settings_.serverCertificatePath, settings_.fullServerCertificatePath, host_->getConsumptionHandler());
    // Set only after the URL check, so it covers the synchronous requests made inside the
    // callback. It must be put back on both ways out, or later requests would keep the short
    // limit.
    setSyncRequestTimeout(SHORT_TIMEOUT_MICROS);
    try {
        if (onStarted) onStarted(this, result.status, result.message);
    } catch (...) {
        setSyncRequestTimeout(REQUEST_TIMEOUT_MICROS);
        // The caller sees the callback's exception; nothing that initialize set up is undone here,
        // and the "started" line is not logged.
        throw;
    }
    setSyncRequestTimeout(REQUEST_TIMEOUT_MICROS);
    logStarted(result.status);
}

void DispatcherImpl::logStarted(std::int32_t status) {
    const std::optional<std::string> url = getCurrentUrl();
    if (url) {
        // Any status but 0 is shown as a non working URL, so both an unreachable server and a
        // failed certificate check appear this way. The URL is masked because it may carry user
        // information that must not reach the log.
        KESTROVA_LOGF(log(), util::Log::LOG_INFO, "Dispatcher started - using %s%s",
                      status != 0 ? "non working URL " : "", agent::Configuration::maskUrlUserInfo(*url).c_str());
    } else {
        KESTROVA_LOGF(log(), util::Log::LOG_INFO, "Dispatcher started - not connected to any server");
    }
}

void DispatcherImpl::sendSyncEvent(ProtobufCMessage* message, ContentType contentType, const SendContext& context,
                                   dispatcher::ISyncConnection* connection) {
    if (!sendingAllowed()) refuse(message, "sending sync event message failed. Task is not allowed.");
    // The qualified name calls the core version directly; an unqualified call would be dispatched
    // to this override again and never end. The other gated sends do the same.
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
    // Asynchronous callers get no exception, and the drop is not counted in the statistics here.
    if (!sendingAllowed()) return;
    CoreDispatcher::sendAsync(message, context);
}

bool DispatcherImpl::connectOsAgentChannel() {
    if (!host_->isOsAgentCommunicationEnabled()) return false;
    KESTROVA_LOGF(log(), util::Log::LOG_INFO, "Using socket/pipe communication with OS Agent: %s", QUEUE_NAME);
    // Built before the lock is taken, so senders are not held up meanwhile, and an exception from
    // the constructor leaves the present channel in place.
    auto channel = std::make_unique<mqcomm::ClientMessageQueueTransport>(
        log(), QUEUE_NAME, mqcomm::ClientMessageQueueTransport::MODE_WRITER_WITH_READER,
        host_->getFlagRegistry().getBoolFlag("debugSocketPipeLogNative", false), OS_AGENT_SEND_BUFFER_FRAMES);
    util::LockGuard guard(osAgentChannelMutex_);
    // A second connect replaces the channel; the old one is destroyed under the lock, when no
    // sendToOsAgent can be using it.
    osAgentChannel_ = std::move(channel);
    return osAgentChannel_ != nullptr;
}

void DispatcherImpl::disconnectOsAgentChannel() {
    util::LockGuard guard(osAgentChannelMutex_);
    if (osAgentChannel_) {
        KESTROVA_LOGF(log(), util::Log::LOG_INFO, "Disconnecting socket/pipe communication channel with OS Agent: %s",
                      QUEUE_NAME);
        // The object is kept, so sendToOsAgent goes on handing frames to it. It is destroyed by
        // shutdown, by a new connect or with the dispatcher.
        osAgentChannel_->disconnect();
    }
}

void DispatcherImpl::sendToOsAgent(ProtobufCMessage* message, ContentType contentType, std::int32_t senderId) {
    // Frees the message on each way out, early returns and exceptions included. It is declared
    // before the first check so that a dropped message is freed too.
    struct FreeMessage {
        ProtobufCMessage* message;
        ~FreeMessage() {
            if (message != nullptr) MessageAllocator::freeUnpacked(message);
        }
    } owner{message};
    if (message == nullptr || !sendingAllowed()) return;
    {
        // An early look that saves the packing when there is no channel. The lock is released
        // afterwards so that packing does not block other senders, which is why the channel has to
        // be checked again before the send.
        util::LockGuard guard(osAgentChannelMutex_);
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
    // The message is packed twice: first as the payload of the routing header, through the
    // callback and with this size, then together with the header into one contiguous frame.
    const std::size_t size = protobuf_c_message_get_packed_size(message);
    Protocols__Dispatching__Message* header =
        dispatcher::buildRoutingHeader(getMessageAllocator(), values, Attributes(), nullptr, size,
                                       [message](std::uint8_t* out) { protobuf_c_message_pack(message, out); });
    std::vector<std::uint8_t> bytes;
    try {
        // Growing the vector can throw, and nothing else owns the header at this point, so the
        // handler has to free it before passing the exception on.
        bytes.resize(protobuf_c_message_get_packed_size(&header->base));
        protobuf_c_message_pack(&header->base, bytes.data());
    } catch (...) {
        MessageAllocator::freeUnpacked(&header->base);
        throw;
    }
    // Held over both the log call and the send, so the debug lines appear in the order in which
    // the frames are sent.
    util::LockGuard guard(osAgentChannelMutex_);
    if (debugCommunication()) {
        dispatcher::log_message(log(), "Message sent (mq)", header);
    }
    // The frame in bytes is a full copy, so the header can be freed before the send, but not
    // before the log call above, which reads it.
    MessageAllocator::freeUnpacked(&header->base);
    // Another thread may have shut down the channel while the frame was packed; the frame is then
    // dropped silently.
    if (osAgentChannel_) osAgentChannel_->send(bytes.data(), bytes.size());
}

void DispatcherImpl::sendShutdownMessage(ProtobufCMessage* request) {
    if (request == nullptr) KESTROVA_THROW(util::IllegalArgumentException, "request != NULL");
    util::ITimeProvider* provider = host_->getTimeProvider();
    // Without a time provider the start is marked with all bits set, and the success line below
    // reports 0 ms.
    const std::uint64_t started = provider != nullptr ? provider->getTicks() : ~std::uint64_t(0);
    dispatcher::SyncRequestList requests(PROTOCOLS__DISPATCHING__MEP__TYPE__REQUEST,
                                         PROTOCOLS__DISPATCHING__CONTENT__TYPE__SHUTDOWN,
                                         PROTOCOLS__DISPATCHING__PRIORITY__HIGH, &getMessageAllocator());
    requests.add(SendContext(0, Target::Server(Target::ALL_SERVERS), PROTOCOLS__DISPATCHING__PRIORITY__HIGH),
                 nextMessageId(), request);
    // Any response is dropped. A stalled server must not hold the host's exit:
    // the farewell gets a short time only.
    // Later synchronous requests (a crash report sends one early) keep the normal time-out.
    setSyncRequestTimeout(SHUTDOWN_TIMEOUT_MICROS);
    try {
        // Handling the answer is inside the try as well, so a failure there also restores the
        // normal time-out. This path uses sendSyncBatch and not the gated sends above, so their
        // check of the agent state does not apply to it.
        handleReceivedMessage(sendSyncBatch(requests), requests, nullptr);
    } catch (...) {
        setSyncRequestTimeout(REQUEST_TIMEOUT_MICROS);
        throw;
    }
    setSyncRequestTimeout(REQUEST_TIMEOUT_MICROS);
    KESTROVA_LOGF(log(), util::Log::LOG_INFO, "Successfully sent shutdown message (%lums)",
                  static_cast<unsigned long>(elapsedMillis(provider, started)));
}

// The host fills a message taken from this dispatcher's allocator; if it returns null, the
// overload throws IllegalArgumentException.
void DispatcherImpl::sendShutdownMessage() { sendShutdownMessage(host_->allocateMessage(getMessageAllocator())); }

void DispatcherImpl::beforeShutdown() {
    // A failed farewell is only a warning, so that an unreachable server does not keep the
    // dispatcher from stopping.
    try {
        sendShutdownMessage();
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log(), util::Log::LOG_WARNING, "Sending shutdown message failed: %s", error.what());
    }
}

void DispatcherImpl::shutdown(bool forkedChild) {
    // On this path the counters stay registered and the channel is left alone; the destructor
    // removes the counters afterwards.
    if (!isInitialized() || forkedChild) {
        CoreDispatcher::shutdown(forkedChild);  // records the flag; a forked child sends and joins nothing
        return;
    }
    // First of all, so that self-monitoring no longer calls getters that read queues and transfers
    // while these are being torn down.
    unregisterCounters();
    // Has to come before the core shutdown: a thread stuck in a transfer to a stalled server would
    // otherwise hold up the stop. Sending still works afterwards, with short time-outs, so the
    // farewell can go out.
    abortTransfers();
    if (pluginAgent_) {
        markUninitialized();
    } else {
        CoreDispatcher::shutdown(false);
    }
    // Waits for a sendToOsAgent that is just sending. One that is still packing finds no channel
    // at its second check and drops its frame.
    util::LockGuard guard(osAgentChannelMutex_);
    osAgentChannel_.reset();
}

double DispatcherImpl::getAsyncQueuePercent() const { return percent(getAsyncQueueBytes(), getAsyncQueueCapacity()); }

void DispatcherImpl::registerRequestHandler(ContentType contentType, dispatcher::RequestFunction function,
                                            bool needsManagedThread, const ProtobufCMessageDescriptor* descriptor) {
    // Dispatcher declares this method pure and CoreDispatcher is a separate base, so the override
    // is needed to join the two; it adds no behaviour of its own.
    CoreDispatcher::registerRequestHandler(contentType, std::move(function), needsManagedThread, descriptor);
}

void DispatcherImpl::registerAsyncRequestHandler(ContentType contentType, dispatcher::AsyncRequestFunction function,
                                                 bool needsManagedThread,
                                                 const ProtobufCMessageDescriptor* descriptor) {
    CoreDispatcher::registerAsyncRequestHandler(contentType, std::move(function), needsManagedThread, descriptor);
}

void DispatcherImpl::attachCurrentThread(const char* name, bool /*daemon*/) {
    // Only a host that also implements IManagedRuntime has threads to attach; for any other host
    // the cast gives null and the hook does nothing. The preparation has to precede the attach.
    if (IManagedRuntime* runtime = dynamic_cast<IManagedRuntime*>(host_)) {
        runtime->prepareThreadAttach();
        runtime->attachThread(name, true);
    }
}

void DispatcherImpl::detachCurrentThread() {
    // Makes the same test as attachCurrentThread, so a thread is detached only for a host that
    // could attach it.
    if (IManagedRuntime* runtime = dynamic_cast<IManagedRuntime*>(host_)) runtime->detachThread();
}

}  // namespace communication
}  // namespace agent
