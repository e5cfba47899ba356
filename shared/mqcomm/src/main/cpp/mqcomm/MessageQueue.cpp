/*
 * Builds a queue's two names and supplies the defaults for operations that a subclass does not
 * implement. Sending then reports false and receiving adds nothing, while canSend, canReceive and
 * the direct socket read throw with the full queue name in the text.
 */
#include "mqcomm/MessageQueue.h"

#include "mqcomm/MQException.h"

namespace mqcomm {

namespace {

std::string makeQueueName(const std::string& name, int32_t pid) {
    return "KESTROVA@" + std::to_string(pid) + "@" + name;
}

// A caller's name of 11 characters or more whose second-to-last character is
// "_" carries a two-character suffix that the base name leaves out.
std::string makeBaseQueueName(const std::string& name, const std::string& fullName) {
    // With pid 42, "dispatcher_1" gives the base name "KESTROVA@42@dispatcher"; "queue_1" has only
    // 7 characters and keeps its suffix.
    if (name.size() > 10 && name[name.size() - 2] == '_') {
        return fullName.substr(0, fullName.size() - 2);
    }
    return fullName;
}

}  // namespace

// The base name is cut from queueName_, so that member must stay declared before baseQueueName_.
MessageQueue::MessageQueue(const std::string& queueName, int32_t pid)
    : queueName_(makeQueueName(queueName, pid)), baseQueueName_(makeBaseQueueName(queueName, queueName_)) {}

bool MessageQueue::sendMessage(const MQMessage&) { return false; }

void MessageQueue::receiveMessages(std::vector<ReceivedMessageEntry>&) {}

bool MessageQueue::canSend() { throwInternal("Invalid call to MessageQueue::canSend"); }

bool MessageQueue::canReceive() { throwInternal("Invalid call to MessageQueue::canReceive"); }

void MessageQueue::readFromSocketPipeWithoutReceiverThread() {
    throwInternal("Invalid call to MessageQueue::readFromSocketPipeWithoutReceiverThread");
}

uint64_t MessageQueue::getMemoryUsage() {
    return sizeof(MessageQueue) + queueName_.capacity() + baseQueueName_.capacity();
}

void MessageQueue::throwInternal(const std::string& message) const {
    throw MQException(MQException::INTERNAL, message, queueName_);
}

}  // namespace mqcomm
