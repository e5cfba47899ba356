/*
 * Fits a single socket queue into the two-way queue interface, choosing its type from the role and
 * the wanted directions. A server's socket is read by a separate read call, whereas a client reads
 * its socket just before it takes a message. A client also connects during create(), so a later
 * connect() does nothing for it. The socket queue is held in primaryQueue_, and the queries here
 * treat a null one as unable to send or receive.
 */
#include "mqcomm/SocketPipeBidirectionalMessageQueue.h"

#include "mqcomm/MQException.h"
#include "mqcomm/SocketPipeMessageQueue.h"
#include "util/Log.h"

namespace mqcomm {

SocketPipeBidirectionalMessageQueue::SocketPipeBidirectionalMessageQueue(const std::string& queueName, bool isServer,
                                                                         bool canReceiveMessages, bool canSendMessages,
                                                                         int32_t pid, apr_pool_t* pool, util::Log* log,
                                                                         util::FlagRegistry::BoolHandle debugFlag,
                                                                         uint64_t sendBufferCapacity)
    : BidirectionalMessageQueue(isServer, log, debugFlag) {
    // debugFlag went to the base as an lvalue, so it still holds its handle and may be moved on
    // here.
    primaryQueue_ = SocketPipeMessageQueue::newInstance(
        queueName, pid, determineTypeOfQueue(isServer, canReceiveMessages, canSendMessages, queueName), pool, log,
        std::move(debugFlag), sendBufferCapacity);
}

SocketPipeBidirectionalMessageQueue::~SocketPipeBidirectionalMessageQueue() { sendBye(); }

// A client that may also receive gets WRITER_WITH_READER, a server that may not send gets READER.
// Being static, it can run in the constructor before primaryQueue_ is set.
QueueType SocketPipeBidirectionalMessageQueue::determineTypeOfQueue(bool isServer, bool canReceiveMessages,
                                                                    bool canSendMessages,
                                                                    const std::string& queueName) {
    if (!isServer) {
        if (!canSendMessages) {
            throw MQException(MQException::INTERNAL,
                              "SocketPipeBidirectionalMessageQueue::determineTypeOfQueue - client queue must be able "
                              "to send messages",
                              queueName);
        }
        return canReceiveMessages ? WRITER_WITH_READER : WRITER;
    }
    if (!canReceiveMessages) {
        throw MQException(MQException::INTERNAL,
                          "SocketPipeBidirectionalMessageQueue::determineTypeOfQueue - server queue must be able to "
                          "receive messages",
                          queueName);
    }
    return canSendMessages ? READER_WITH_WRITER : READER;
}

const std::string& SocketPipeBidirectionalMessageQueue::getName() const {
    if (secondaryQueue_) return secondaryQueue_->getQueueName();
    if (primaryQueue_) return primaryQueue_->getQueueName();
    return emptyName();
}

void SocketPipeBidirectionalMessageQueue::create() {
    BidirectionalMessageQueue::create();
    // The base's connect() is named outright because this class's own connect() ignores a client.
    if (!isServer()) BidirectionalMessageQueue::connect();
}

void SocketPipeBidirectionalMessageQueue::connect() {
    if (isServer()) BidirectionalMessageQueue::connect();
}

bool SocketPipeBidirectionalMessageQueue::canReceive() const { return primaryQueue_ && primaryQueue_->canReceive(); }

bool SocketPipeBidirectionalMessageQueue::canSend() const { return primaryQueue_ && primaryQueue_->canSend(); }

bool SocketPipeBidirectionalMessageQueue::handleManagementMessage(int32_t type) {
    // A client answers the server's BYE with false and does not ask the base, which still handles
    // a BYE that reaches a server.
    if (!isServer() && type == MQMessage::TYPE_BYE) {
        if (isDebugLogEnabled() && logAdmits(util::Log::LOG_DEBUG)) {
            util::LogStream(log_, util::Log::LOG_DEBUG) << "Received BYE message from the server - disconnecting";
        }
        return false;
    }
    return BidirectionalMessageQueue::handleManagementMessage(type);
}

bool SocketPipeBidirectionalMessageQueue::clientReads() const {
    return !isServer() && primaryQueue_ && primaryQueue_->canReceive();
}

// A client reads its socket first, then takes the oldest message from the ring; the result is null
// when the ring is still empty after the read.
std::shared_ptr<MQMessage> SocketPipeBidirectionalMessageQueue::nextReceivedMessage() {
    if (!clientReads()) return BidirectionalMessageQueue::nextReceivedMessage();
    primaryQueue_->readFromSocketPipeWithoutReceiverThread();
    return primaryQueue_->receiveMessage();
}

// Takes a management message only from the head of the ring, so one that arrived behind a regular
// message waits until that message has been taken.
std::shared_ptr<MQMessage> SocketPipeBidirectionalMessageQueue::nextManagementMessage() {
    if (!clientReads()) return BidirectionalMessageQueue::nextManagementMessage();
    primaryQueue_->readFromSocketPipeWithoutReceiverThread();
    return primaryQueue_->receiveManagementMessage();
}

// A server whose socket queue can send answers through the queue it reads from; otherwise the base
// chooses.
MessageQueue* SocketPipeBidirectionalMessageQueue::getSendQueue() const {
    if (isServer() && primaryQueue_ && primaryQueue_->canSend()) return primaryQueue_.get();
    return BidirectionalMessageQueue::getSendQueue();
}

void SocketPipeBidirectionalMessageQueue::readFromSocketPipeWithoutReceiverThread() {
    MessageQueue* queue = getReceiveQueue();
    if (queue != nullptr) queue->readFromSocketPipeWithoutReceiverThread();
}

}  // namespace mqcomm
