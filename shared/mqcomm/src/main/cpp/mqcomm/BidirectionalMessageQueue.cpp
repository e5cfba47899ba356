/*
 * Joins two one-way queues into a conversation and filters the management messages out of what
 * callers receive. The role given at construction decides which queue sends and which receives,
 * and a missing queue simply makes that direction unavailable. Received HELLO and BYE messages
 * pass through handleManagementMessage, whose answer tells the receive loops whether to go on. The
 * sending side can be closed by disconnect and is connected again by the next sendMessage.
 */
#include "mqcomm/BidirectionalMessageQueue.h"

#include "mqcomm/FrameFormat.h"
#include "mqcomm/MQByeMessage.h"
#include "mqcomm/MQException.h"
#include "mqcomm/MQHelloMessage.h"
#include "util/Log.h"

namespace mqcomm {

// A static string lets getName return a reference that stays valid even when neither queue exists.
const std::string& BidirectionalMessageQueue::emptyName() {
    static const std::string empty;
    return empty;
}

BidirectionalMessageQueue::BidirectionalMessageQueue(bool isServer, util::Log* log,
                                                     util::FlagRegistry::BoolHandle debugFlag)
    : log_(log), isServer_(isServer), reconnectNeeded_(false), byeSent_(false), debugFlag_(std::move(debugFlag)) {}

// BYE has to go out while the send queue still exists, so the queues are deleted only afterwards.
BidirectionalMessageQueue::~BidirectionalMessageQueue() {
    sendBye();
    secondaryQueue_.reset();
    primaryQueue_.reset();
}

bool BidirectionalMessageQueue::isDebugLogEnabled() const {
    return log_ != nullptr && debugFlag_ != nullptr && debugFlag_->get();
}

bool BidirectionalMessageQueue::logAdmits(int level) const { return log_ != nullptr && log_->isEnabled(level); }

// Null when the queue for this role was never set, which is what canReceive tests.
MessageQueue* BidirectionalMessageQueue::getReceiveQueue() const {
    return isServer_ ? primaryQueue_.get() : secondaryQueue_.get();
}

MessageQueue* BidirectionalMessageQueue::getSendQueue() const {
    return isServer_ ? secondaryQueue_.get() : primaryQueue_.get();
}

const std::string& BidirectionalMessageQueue::getName() const {
    if (secondaryQueue_) return secondaryQueue_->getBaseQueueName();
    if (primaryQueue_) return primaryQueue_->getBaseQueueName();
    return emptyName();
}

void BidirectionalMessageQueue::throwReceiveDisabled() const {
    throw MQException(MQException::RECEIVE_DISABLED, "", getName());
}

// Creation takes the secondary queue first, while connect starts with the primary.
void BidirectionalMessageQueue::create() {
    if (secondaryQueue_) secondaryQueue_->create();
    if (primaryQueue_) primaryQueue_->create();
}

// HELLO goes out only after both queues were told to connect. It travels through sendMessage, so a
// send queue still without a socket gets another attempt there, and a full queue makes connect
// throw.
void BidirectionalMessageQueue::connect() {
    if (primaryQueue_) primaryQueue_->connect();
    if (secondaryQueue_) secondaryQueue_->connect();
    if (canSend()) sendManagementMessage(MQMessage::TYPE_HELLO);
}

// Each removal is called before its result is combined with the flag, so a failure on the primary
// queue does not short-circuit the removal of the secondary. With no queues at all the answer is
// true.
bool BidirectionalMessageQueue::removeQueue() {
    bool removed = true;
    if (primaryQueue_) removed = primaryQueue_->removeQueue() && removed;
    if (secondaryQueue_) removed = secondaryQueue_->removeQueue() && removed;
    return removed;
}

void BidirectionalMessageQueue::sendManagementMessage(int32_t type) {
    std::unique_ptr<MQMessage> message;
    if (type == MQMessage::TYPE_HELLO) {
        message.reset(new MQHelloMessage());
    } else if (type == MQMessage::TYPE_BYE) {
        message.reset(new MQByeMessage());
    } else {
        message.reset(new MQMessage());
    }
    message->setMessageClass(managementMessageClass);
    (void)sendMessage(*message);
}

// The flag is set before the connection is checked, so a call that finds the connection closed
// also uses up the one attempt. The check must stay here because sendMessage would otherwise
// connect again by itself.
void BidirectionalMessageQueue::sendBye() {
    if (byeSent_) return;
    byeSent_ = true;
    MessageQueue* sendQueue = getSendQueue();
    // A closed connection is not re-made only to say goodbye.
    if (!canSend() || sendQueue == nullptr || !sendQueue->isConnected()) return;
    try {
        sendManagementMessage(MQMessage::TYPE_BYE);
    } catch (const MQException&) {
        // the peer may be gone; BYE is a courtesy
    }
}

// A refusal by a connected queue is thrown as TARGET_QUEUE_FULL, whereas a queue that is still
// unconnected after the attempt below gives false. Callers therefore have to handle both the
// exception and the result.
bool BidirectionalMessageQueue::sendMessage(const MQMessage& message) {
    if (!canSend()) throw MQException(MQException::SEND_DISABLED, "", getName());
    MessageQueue* sendQueue = getSendQueue();
    // A send queue left without a socket (after BYE, or when no socket could
    // be made while reconnecting) connects again here.
    if (sendQueue != nullptr && !sendQueue->isConnected()) {
        sendQueue->connect();
        // Clears the mark that disconnect() set, but only once the socket really stands again.
        if (sendQueue->isConnected()) reconnectNeeded_ = false;
    }
    if (sendQueue != nullptr && sendQueue->isConnected()) {
        if (sendQueue->sendMessage(message)) return true;
        throw MQException(MQException::TARGET_QUEUE_FULL, "Send queue is full.", getName());
    }
    if (sendQueue != nullptr) return false;
    if (logAdmits(util::Log::LOG_WARNING)) {
        util::LogStream(log_, util::Log::LOG_WARNING) << "BidirectionalMessageQueue::sendMessage, sendQueue missing";
    }
    return false;
}

// Management messages are handled and skipped until a regular message or null turns up: with HELLO
// then A waiting, HELLO is handled and A is returned. The connection is checked again on each
// pass, which matters because a BYE handled on a server removes the queues in between.
std::shared_ptr<MQMessage> BidirectionalMessageQueue::receiveMessage() {
    if (!canReceive()) throwReceiveDisabled();
    std::shared_ptr<MQMessage> message = nextReceivedMessage();
    while (message && message->isManagementMessage()) {
        if (!handleManagementMessage(message->getType())) {
            disconnect();
            return nullptr;
        }
        message = nextReceivedMessage();
    }
    return message;
}

// Asks the queue for management messages only, so a caller that just sends can still react to
// HELLO and BYE.
void BidirectionalMessageQueue::processManagementMessages() {
    if (!canReceive()) throwReceiveDisabled();
    for (std::shared_ptr<MQMessage> message = nextManagementMessage(); message; message = nextManagementMessage()) {
        if (!handleManagementMessage(message->getType())) {
            disconnect();
            return;
        }
    }
}

// Entries already in the vector are left alone; only those from index first onwards are filtered.
// With 2 entries on entry and HELLO, A, BYE received, HELLO is erased at index 2, A moves there
// and is kept, BYE is erased at index 3, and 3 entries remain.
void BidirectionalMessageQueue::receiveMessages(std::vector<ReceivedMessageEntry>& entries) {
    if (!canReceive()) throwReceiveDisabled();
    size_t first = entries.size();
    nextReceivedMessages(entries);
    for (size_t index = first; index < entries.size();) {
        // This reference points into the vector and is invalid after an erase, so the type has to
        // be read before the entry is removed.
        const std::shared_ptr<MQMessage>& message = entries[index].message;
        if (!message || !message->isManagementMessage()) {
            ++index;
            continue;
        }
        if (handleManagementMessage(message->getType())) {
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
            continue;
        }
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index), entries.end());
        disconnect();
        return;
    }
}

// An unconnected or missing receive queue counts as empty, so true does not prove that a
// connection stands.
bool BidirectionalMessageQueue::isReceiveBufferEmpty() {
    MessageQueue* queue = getReceiveQueue();
    if (queue == nullptr || !queue->isConnected()) return true;
    return queue->countReceivedMessages() == 0;
}

// Closes the sending side only; the receive queue stays as it is. The queue object is kept, so the
// next sendMessage can connect it again, and a repeated call changes nothing.
void BidirectionalMessageQueue::disconnect() {
    MessageQueue* sendQueue = getSendQueue();
    if (canSend() && sendQueue != nullptr && sendQueue->isConnected()) {
        sendQueue->disconnect();
        reconnectNeeded_ = true;
    }
}

// True lets the receive loops continue; an override that returns false makes them stop and call
// disconnect().
bool BidirectionalMessageQueue::handleManagementMessage(int32_t type) {
    if (type == MQMessage::TYPE_HELLO) {
        if (isDebugLogEnabled() && logAdmits(util::Log::LOG_DEBUG)) {
            util::LogStream(log_, util::Log::LOG_DEBUG) << "Received HELLO message, queue name:" << getName();
        }
    } else if (type == MQMessage::TYPE_BYE) {
        if (isDebugLogEnabled() && logAdmits(util::Log::LOG_DEBUG)) {
            util::LogStream(log_, util::Log::LOG_DEBUG) << "Received BYE message, queue name:" << getName();
        }
        // Only the server removes the queues on BYE; a client does no more than log it.
        if (isServer_) (void)removeQueue();
    }
    return true;
}

uint64_t BidirectionalMessageQueue::getQueuesMemoryUsage() const {
    uint64_t total = 0;
    if (primaryQueue_) total += primaryQueue_->getMemoryUsage();
    if (secondaryQueue_) total += secondaryQueue_->getMemoryUsage();
    return total;
}

// Unlike receiveMessage, this hands management messages to the caller unhandled.
std::shared_ptr<MQMessage> BidirectionalMessageQueue::nextReceivedMessage() {
    MessageQueue* queue = getReceiveQueue();
    if (queue == nullptr || !queue->isConnected()) return nullptr;
    return queue->receiveMessage();
}

// The queue has to append to the vector, because receiveMessages takes everything from the old
// size onwards as new.
void BidirectionalMessageQueue::nextReceivedMessages(std::vector<ReceivedMessageEntry>& entries) {
    MessageQueue* queue = getReceiveQueue();
    if (queue != nullptr && queue->isConnected()) queue->receiveMessages(entries);
}

std::shared_ptr<MQMessage> BidirectionalMessageQueue::nextManagementMessage() {
    MessageQueue* queue = getReceiveQueue();
    if (queue == nullptr || !queue->isConnected()) return nullptr;
    return queue->receiveManagementMessage();
}

}  // namespace mqcomm
