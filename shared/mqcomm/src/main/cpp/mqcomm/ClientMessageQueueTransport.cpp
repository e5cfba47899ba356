/*
 * Gives a client one lazily made queue pair for sending and receiving bytes or messages. Each send
 * or receive takes the mutex and calls ensureQueue first, so a failed creation is reported to that
 * caller and tried again on the next call. Both send paths also process waiting management
 * messages, so a caller that never receives still keeps up with the protocol. The failure count
 * drives how much gets logged.
 */
#include "mqcomm/ClientMessageQueueTransport.h"

#include <cstring>
#include <new>

#include "mqcomm/MQException.h"
#include "mqcomm/MQRegularMessage.h"
#include "mqcomm/SocketPipeBidirectionalMessageQueue.h"
#include "util/Log.h"
#include "util/ProcessThreadId.h"
#include "util/ScopedLock.h"

namespace mqcomm {

namespace {

// Runs from the constructor's initialiser list, where turning bad_alloc into MQException here lets
// callers deal with a single exception type.
util::AprPool makePool(const std::string& queueName) {
    try {
        return util::AprPool();
    } catch (const std::bad_alloc&) {
        throw MQException(MQException::INTERNAL, "Cannot create APR pool in ClientMessageQueueTransport constructor",
                          queueName);
    }
}

}  // namespace

ClientMessageQueueTransport::ClientMessageQueueTransport(util::Log* log, const std::string& queueName, int32_t mode,
                                                         util::FlagRegistry::BoolHandle debugFlag,
                                                         uint64_t sendBufferCapacity)
    : MessageQueueTransport(log, std::move(debugFlag)),
      name_(queueName),
      mode_(mode),
      sendBufferCapacity_(sendBufferCapacity),
      pool_(makePool(queueName)),
      mutex_(pool_.get(), APR_THREAD_MUTEX_NESTED),
      failures_(0) {}

ClientMessageQueueTransport::~ClientMessageQueueTransport() {
    util::ScopedLock lock(mutex_);
    try {
        dropQueue();
    } catch (...) {
        // the destructor never throws into the dispatcher's shutdown
    }
}

void ClientMessageQueueTransport::dropQueue() {
    // The queue says BYE and closes before its pool goes.
    queue_.reset();
    queuePool_.reset();
}

uint32_t ClientMessageQueueTransport::getFailureCount() {
    util::ScopedLock lock(mutex_);
    return failures_;
}

int32_t ClientMessageQueueTransport::getProcessId() { return util::getpid(); }

// Expects the caller to hold the mutex, since it reads failures_. Counts 0 to 9 log the text, 10
// logs only the suppression notice, 11 to 199 log nothing, and 200, 400 and so on log the text
// again.
void ClientMessageQueueTransport::logThinned(int level, const std::string& text) {
    if (log_ == nullptr) return;
    if (failures_ == 10 && log_->isEnabled(util::Log::LOG_WARNING)) {
        log_->log(util::Log::LOG_WARNING, "Further ClientMessageQueueTransport warnings will be suppressed");
    }
    if ((failures_ <= 9 || failures_ % 200 == 0) && log_->isEnabled(level)) log_->log(level, text.c_str());
}

void ClientMessageQueueTransport::createQueue() {
    logThinned(util::Log::LOG_INFO, "Creating message queue '" + name_ + "' ...");
    // The queue gets a pool of its own, so dropQueue can release its memory without touching
    // pool_, which also carries the mutex.
    queuePool_.reset(new util::AprSubPool(pool_.get()));
    queue_ = std::make_shared<SocketPipeBidirectionalMessageQueue>(name_, false, mode_ == MODE_WRITER_WITH_READER, true,
                                                                   getProcessId(), queuePool_->get(), log_, debugFlag_,
                                                                   sendBufferCapacity_);
    queue_->create();
}

// createQueue stores queue_ before calling create(), so a throw can leave a half-made queue
// behind. It has to be dropped, or the next call would return at the first check and use it.
void ClientMessageQueueTransport::ensureQueue() {
    if (queue_) return;
    try {
        createQueue();
    } catch (const MQException& error) {
        dropQueue();
        // Counted before logging, so the first failure is reported as 1 and the thinning sees the
        // new value.
        ++failures_;
        logThinned(util::Log::LOG_WARNING, "Failed to create message queue " + name_ + ". Reason: " + error.what() +
                                               " (failures: " + std::to_string(failures_) + ")");
        throw;
    } catch (...) {
        // Not counted; a half-made queue is not kept.
        dropQueue();
        throw;
    }
}

// A delivered message resets the count, so warnings are logged in full again after a recovery. A
// full queue throws out of here, skipping both the reset and the management messages.
void ClientMessageQueueTransport::send(const uint8_t* bytes, size_t count) {
    util::ScopedLock lock(mutex_);
    ensureQueue();
    MQRegularMessage message(bytes, count);
    if (queue_->sendMessage(message)) {
        failures_ = 0;
    } else {
        logThinned(util::Log::LOG_WARNING, "Failed to send MQ message in ClientMessageQueueTransport::send. Queue " +
                                               name_ + " not initialized. (failures: " + std::to_string(failures_) +
                                               ")");
    }
    // Without a receive queue processManagementMessages would throw, hence the check.
    if (queue_->canReceive()) queue_->processManagementMessages();
}

// Hands the result to the caller and leaves the failure count alone, unlike send.
bool ClientMessageQueueTransport::sendMessage(const MQMessage& message) {
    util::ScopedLock lock(mutex_);
    ensureQueue();
    bool sent = queue_->sendMessage(message);
    if (queue_->canReceive()) queue_->processManagementMessages();
    return sent;
}

std::shared_ptr<MQMessage> ClientMessageQueueTransport::receiveMessage() {
    util::ScopedLock lock(mutex_);
    ensureQueue();
    return queue_->receiveMessage();
}

// Returns 0 when there is no message, when it is not a regular one, when it is empty and when it
// does not fit, so the caller cannot tell these apart. A message of 120 bytes with a capacity of
// 100 copies nothing rather than a truncated part.
size_t ClientMessageQueueTransport::receive(uint8_t* buffer, size_t capacity) {
    util::ScopedLock lock(mutex_);
    ensureQueue();
    std::shared_ptr<MQMessage> message = queue_->receiveMessage();
    if (!message || message->getType() != MQMessage::TYPE_REGULAR || message->getLength() > capacity) return 0;
    size_t length = static_cast<size_t>(message->getLength());
    if (length > 0) std::memcpy(buffer, message->getData().data(), length);
    return length;
}

// Does not create a queue just to close it. An existing queue_ is kept, so the next send connects
// it again instead of building a new one.
void ClientMessageQueueTransport::disconnect() {
    util::ScopedLock lock(mutex_);
    if (queue_) queue_->disconnect();
}

}  // namespace mqcomm
