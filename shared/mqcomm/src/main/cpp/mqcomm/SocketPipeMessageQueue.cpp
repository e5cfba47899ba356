/*
 * Turns messages into frames and frames back into messages for the socket queues built on it.
 * prepareBufferForSending() writes header and payload into the caller's buffer;
 * handleReceivedBuffer() checks one frame after another and appends the messages to the received
 * ring, from which the receive methods take them in order of arrival. The nested mutex guards that
 * ring, so a queue built without a pool cannot use it. Operations that need a real socket are
 * stubs here that log or throw. Two atomic time stamps serve the warning throttle and the timeout
 * of a pending write.
 */
#include "mqcomm/SocketPipeMessageQueue.h"

#include <apr_thread_mutex.h>

#include <cstring>

#include "mqcomm/FrameFormat.h"
#include "mqcomm/FrameHeader.h"
#include "mqcomm/MQException.h"
#include "mqcomm/MQRegularMessage.h"
#include "util/LocalClockProvider.h"
#include "util/Log.h"
#include "util/Mutex.h"
#include "util/ProcessThreadId.h"
#include "util/ScopedLock.h"
#include "util/Sleep.h"

namespace mqcomm {

namespace {

// The static is built at the first call and lasts until the process ends, so queues can keep a
// plain pointer to it.
util::IClockProvider& localClock() {
    static util::LocalClockProvider clock;
    return clock;
}

}  // namespace

SocketPipeMessageQueue::SocketPipeMessageQueue(const std::string& queueName, int32_t pid, apr_pool_t* pool,
                                               util::Log* log, util::FlagRegistry::BoolHandle debugFlag,
                                               util::IClockProvider* clock)
    : MessageQueue(queueName, pid),
      log_(log),
      pid_(pid),
      debugFlag_(std::move(debugFlag)),
      messageBuffer_(new uint8_t[frameBufferSize]),
      clock_(clock != nullptr ? clock : &localClock()),
      lastWarningTime_(0),
      lastTimeIOWasPending_(0),
      receivedMessages_(receivedMessagesCapacity) {
    // Without a pool mutex_ stays null, and the methods that touch the ring throw from
    // requireMutex(). The mutex must be nested: a derived class holds it while it calls methods
    // that lock it again, such as countReceivedMessages().
    if (pool != nullptr) {
        mutex_.reset(new util::Mutex(pool, APR_THREAD_MUTEX_NESTED));
    }
}

// Defaulted here and not in the header, where util::Mutex is merely declared; the unique_ptr needs
// the complete type to delete it.
SocketPipeMessageQueue::~SocketPipeMessageQueue() = default;

SocketPipeMessageQueue::ReceivedRing SocketPipeMessageQueue::takeReceivedMessages() {
    util::ScopedLock lock(requireMutex("SocketPipeMessageQueue::takeReceivedMessages"));
    // The replacement needs the capacity spelled out: a default-built circular_buffer has capacity
    // 0 and would drop each message pushed into it.
    ReceivedRing taken(receivedMessages_.capacity());
    taken.swap(receivedMessages_);
    return taken;
}

// Replaces the ring, capacity included; messages that were still in the old one are dropped, not
// merged.
void SocketPipeMessageQueue::adoptReceivedMessages(ReceivedRing ring) {
    util::ScopedLock lock(requireMutex("SocketPipeMessageQueue::adoptReceivedMessages"));
    receivedMessages_ = std::move(ring);
}

bool SocketPipeMessageQueue::logAdmits(int level) const { return log_ != nullptr && log_->isEnabled(level); }

bool SocketPipeMessageQueue::isDebugEnabled() const {
    return log_ != nullptr && debugFlag_ != nullptr && debugFlag_->get();
}

// The log pointer is used without a check of its own because isDebugEnabled() has already ruled
// out null.
bool SocketPipeMessageQueue::debugAdmits() const { return isDebugEnabled() && log_->isEnabled(util::Log::LOG_DEBUG); }

uint64_t SocketPipeMessageQueue::nowMillis() const { return static_cast<uint64_t>(clock_->getTimeMicros()) / 1000; }

uint64_t SocketPipeMessageQueue::nowSeconds() const { return static_cast<uint64_t>(clock_->getTimeMicros()) / 1000000; }

// With a last stamp of 1000 s, a call at 1180 is refused and one at 1181 passes. The test now >
// last comes first because the values are unsigned: after the clock was set back, the difference
// would wrap to a huge number and open the throttle.
bool SocketPipeMessageQueue::shouldLogWarning() {
    if (isDebugEnabled()) return true;
    uint64_t now = nowSeconds();
    uint64_t last = lastWarningTime_.load();
    // Only the thread that moves the stamp lets its line through.
    return now > last && now - last > warningIntervalSeconds && lastWarningTime_.compare_exchange_strong(last, now);
}

// Gate for the locking methods: it turns a missing mutex into an MQException that names the
// caller, where a plain dereference would be undefined.
util::Mutex& SocketPipeMessageQueue::requireMutex(const char* context) {
    if (!mutex_) {
        throw MQException(MQException::INTERNAL, std::string("Missing mutex in ") + context, getQueueName());
    }
    return *mutex_;
}

void SocketPipeMessageQueue::logInvalidCall(const char* operation) {
    if (logAdmits(util::Log::LOG_WARNING)) {
        util::LogStream(log_, util::Log::LOG_WARNING) << "Invalid call to SocketPipeMessageQueue::" << operation;
    }
}

void SocketPipeMessageQueue::throwInvalidCall(const char* operation) {
    throwInternal(std::string("Invalid call to SocketPipeMessageQueue::") + operation);
}

// The base has no socket, so these three merely leave a warning, and a caller gets no sign of
// failure.
void SocketPipeMessageQueue::create() { logInvalidCall("create"); }
void SocketPipeMessageQueue::connect() { logInvalidCall("connect"); }
void SocketPipeMessageQueue::disconnect() { logInvalidCall("disconnect"); }

uint64_t SocketPipeMessageQueue::countReceivedMessages() {
    util::ScopedLock lock(requireMutex("SocketPipeMessageQueue"));
    return receivedMessages_.size();
}

std::shared_ptr<MQMessage> SocketPipeMessageQueue::receiveMessage() {
    util::ScopedLock lock(requireMutex("SocketPipeMessageQueue"));
    if (receivedMessages_.empty()) return nullptr;
    std::shared_ptr<MQMessage> message = std::move(receivedMessages_.front());
    receivedMessages_.pop_front();
    return message;
}

void SocketPipeMessageQueue::receiveMessages(std::vector<ReceivedMessageEntry>& entries) {
    util::ScopedLock lock(requireMutex("SocketPipeMessageQueue"));
    // Reserving comes before the first move, so a failed allocation leaves the ring whole, and the
    // pushes below need no new storage for the vector. Entries already in it are kept.
    entries.reserve(entries.size() + receivedMessages_.size());
    for (std::shared_ptr<MQMessage>& message : receivedMessages_) {
        entries.push_back(ReceivedMessageEntry{std::move(message), std::string()});
    }
    receivedMessages_.clear();
}

std::shared_ptr<MQMessage> SocketPipeMessageQueue::receiveManagementMessage() {
    util::ScopedLock lock(requireMutex("SocketPipeMessageQueue"));
    // Looks at the head alone and leaves a regular message where it is, so the order of arrival is
    // kept. Null therefore does not mean that the ring holds no management message.
    if (receivedMessages_.empty() || receivedMessages_.front()->getMessageClass() != managementMessageClass) {
        return nullptr;
    }
    std::shared_ptr<MQMessage> message = std::move(receivedMessages_.front());
    receivedMessages_.pop_front();
    return message;
}

uint64_t SocketPipeMessageQueue::getMemoryUsage() {
    // Held over the whole sum, since a reading thread that appended meanwhile could overwrite the
    // ring's entries under the loop.
    util::ScopedLock lock(requireMutex("SocketPipeMessageQueue"));
    uint64_t total = MessageQueue::getMemoryUsage() + 65656;
    for (const std::shared_ptr<MQMessage>& message : receivedMessages_) {
        total += message->getMemorySize();
    }
    return total;
}

// Needs no return statement because throwInvalidCall() is declared noreturn.
std::unique_ptr<MessageQueue> SocketPipeMessageQueue::getNewDiscoveredQueue(int32_t) {
    throwInvalidCall("getNewDiscoveredQueue");
}

int32_t SocketPipeMessageQueue::handleReceivedBytes(uint64_t byteCount) {
    // Clamped so that parsing cannot run past the end of messageBuffer_, whatever count the caller
    // passes.
    if (byteCount > frameBufferSize) byteCount = frameBufferSize;
    return handleReceivedBuffer(messageBuffer_.get(), byteCount);
}

void SocketPipeMessageQueue::lockAndSendBufferedMessages() { throwInvalidCall("lockAndSendBufferedMessages"); }

uint64_t SocketPipeMessageQueue::countMessagesInSendingBuffer() { throwInvalidCall("countMessagesInSendingBuffer"); }

// The descriptor stubs answer -1 and the pointer stubs below answer null after the warning, so a
// caller must test the result before using it.
int SocketPipeMessageQueue::getAcceptedConnection() {
    logInvalidCall("getAcceptedConnection");
    return -1;
}

int SocketPipeMessageQueue::getMainSocket() {
    logInvalidCall("getMainSocket");
    return -1;
}

void SocketPipeMessageQueue::addAcceptedConnection(int) { logInvalidCall("addAcceptedConnection"); }

void SocketPipeMessageQueue::forceCloseAcceptedConnection(int) { logInvalidCall("forceCloseAcceptedConnection"); }

void* SocketPipeMessageQueue::getSocketAddressAsVoid() {
    logInvalidCall("getSocketAddressAsVoid");
    return nullptr;
}

void* SocketPipeMessageQueue::getEventAsVoid() {
    logInvalidCall("getEventAsVoid");
    return nullptr;
}

void* SocketPipeMessageQueue::getPipeInstAsVoid() {
    logInvalidCall("getPipeInstAsVoid");
    return nullptr;
}

uint32_t SocketPipeMessageQueue::computeCheck(const uint8_t* payload, uint64_t payloadLength, uint32_t pid) {
    return computeFrameCheck(payload, payloadLength, pid);
}

// The outputs count only when the result is true; a refusal over the pid has already filled some
// of them.
bool SocketPipeMessageQueue::parseHeader(const uint8_t* bytes, uint64_t byteCount, uint8_t& messageClass,
                                         uint32_t& payloadLength, int32_t& senderPid, uint32_t& frameCheck) {
    // Checked before readFrom(), which gets no length and so cannot notice a short buffer itself.
    if (byteCount < frameHeaderSize) {
        throwInternal("Too short message received in SocketPipeMessageQueue::parseHeader:" + std::to_string(byteCount) +
                      " bytes");
    }
    FrameHeader header = FrameHeader::readFrom(bytes);
    if (header.marker != frameMarker && header.marker != legacyFrameMarker) {
        if (shouldLogWarning() && logAdmits(util::Log::LOG_INFO)) {
            util::LogStream(log_, util::Log::LOG_INFO)
                << "Unrecognized message received through socket/pipe in SocketPipeMessageQueue::parseHeader, "
                   "first byte:"
                << static_cast<unsigned>(header.marker) << ", queue " << getQueueName() << ", bytesReceived "
                << byteCount;
        }
        return false;
    }
    messageClass = header.messageClass;
    payloadLength = header.payloadLength;
    senderPid = static_cast<int32_t>(static_cast<uint32_t>(header.senderPid));
    // A queue that talks for another process accepts only that process's frames.
    // The own pid is asked only for a frame of another sender (a system call).
    if (senderPid != pid_) {
        const int32_t currentPid = util::getpid();
        // With pid_ 500 in a process whose pid is 900, a frame from 500 is accepted and one from
        // 700 refused. When pid_ is 900 itself, the queue speaks for its own process and a frame
        // from 700 passes.
        if (pid_ != currentPid) {
            if (shouldLogWarning() && logAdmits(util::Log::LOG_WARNING)) {
                util::LogStream(log_, util::Log::LOG_WARNING)
                    << "SocketPipeMessageQueue::handleReceivedBuffer, invalid message format (invalid pid), "
                    << getQueueName() << ", " << pid_ << ", " << currentPid << ", " << senderPid;
            }
            return false;
        }
    }
    frameCheck = header.frameCheck;
    return true;
}

void SocketPipeMessageQueue::addReceivedMessage(std::shared_ptr<MQMessage> message) {
    // messageOfFrame() can yield an empty pointer. Keeping it out of the ring lets the other
    // methods dereference entries without a test.
    if (!message) return;
    util::ScopedLock lock(requireMutex("SocketPipeMessageQueue"));
    receivedMessages_.push_back(std::move(message));
}

std::shared_ptr<MQMessage> SocketPipeMessageQueue::messageOfFrame(uint8_t messageClass, const uint8_t* payload,
                                                                  uint32_t payloadLength) {
    // Both the class and the payload must say management; a frame with the management class but
    // another payload becomes a regular message.
    if (messageClass == managementMessageClass && isManagementPayload(payload, payloadLength)) {
        return MQMessage::fromReceivedBytes(payload, payloadLength, MQMessage::getManagementPayloadSize());
    }
    return std::make_shared<MQRegularMessage>(payload, payloadLength);
}

// Suppose 66 bytes hold payloads of 10 and 20 bytes, each behind an 18-byte header. The first pass
// takes 28 bytes and leaves 38; the second takes exactly these and returns its sender. With 70
// bytes, 4 would remain, and parseHeader() would throw after both messages had been stored. An
// empty buffer throws as well.
int32_t SocketPipeMessageQueue::handleReceivedBuffer(const uint8_t* bytes, uint64_t byteCount) {
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SocketPipeMessageQueue::handleReceivedBuffer bytesReceived:" << byteCount;
    }
    // One frame after the other; each pass consumes exactly one whole frame.
    int32_t senderPid = 0;
    while (true) {
        uint8_t messageClass = 0;
        uint32_t payloadLength = 0;
        uint32_t frameCheck = 0;
        if (!parseHeader(bytes, byteCount, messageClass, payloadLength, senderPid, frameCheck)) {
            return 0;
        }
        // The length comes from the peer, so it is bounded before it enters the sum below or is
        // used to read the payload.
        if (payloadLength == 0 || payloadLength > maxPayloadInFrameBuffer) {
            throwInternal("Invalid message size:" + std::to_string(payloadLength) +
                          " received in SocketPipeMessageQueue::handleReceivedBuffer, max allowed message size:" +
                          std::to_string(maxPayloadInFrameBuffer));
        }
        if (byteCount < payloadLength + frameHeaderSize) {
            throwInternal(
                "Incomplete message received through socket/pipe in SocketPipeMessageQueue::handleReceivedBuffer, "
                "queue ");
        }
        const uint8_t* payload = bytes + frameHeaderSize;
        // The sender's pid goes into the check along with the payload, just as
        // prepareBufferForSending() puts in pid_; both sides must use the same inputs.
        if (computeCheck(payload, payloadLength, static_cast<uint32_t>(senderPid)) != frameCheck) {
            if (shouldLogWarning() && logAdmits(util::Log::LOG_WARNING)) {
                util::LogStream(log_, util::Log::LOG_WARNING)
                    << "SocketPipeMessageQueue::handleReceivedBuffer, invalid message format (2), " << getQueueName();
            }
            return 0;
        }
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << (messageClass == managementMessageClass
                        ? "SocketPipeMessageQueue::handleReceivedBuffer management message detected, realMessageSize:"
                        : "SocketPipeMessageQueue::handleReceivedBuffer regular message detected, realMessageSize:")
                << payloadLength;
        }
        // Stored before the next frame is looked at, which is why messages of earlier frames
        // survive a later failure.
        addReceivedMessage(messageOfFrame(messageClass, payload, payloadLength));
        uint64_t frameSize = payloadLength + frameHeaderSize;
        // The only way out with a sender: the buffer must end exactly where a frame ends.
        if (byteCount == frameSize) return senderPid;
        bytes += frameSize;
        byteCount -= frameSize;
    }
}

uint64_t SocketPipeMessageQueue::prepareBufferForSending(const MQMessage& message, uint8_t* destination,
                                                         uint64_t capacity) {
    uint64_t payloadLength = message.getLength();
    uint64_t frameSize = payloadLength + frameHeaderSize;
    // Tested before the first byte is written. A payload of 100 bytes makes a frame of 118, so a
    // capacity of 117 throws and 118 is enough.
    if (frameSize > capacity) {
        throw MQException(MQException::CANNOT_WRITE,
                          "Too small buffer for message size in SocketPipeMessageQueue::prepareBufferForSending, "
                          "message size:" +
                              std::to_string(frameSize) + " bytes, max message size:" + std::to_string(capacity) +
                              " bytes",
                          getQueueName());
    }
    MessageBytes payload = message.getData();
    FrameHeader header;
    header.marker = frameMarker;
    header.messageClass = static_cast<uint8_t>(message.getMessageClass());
    header.payloadLength = static_cast<uint32_t>(payloadLength);
    // The receiver compares this pid with its own rule in parseHeader(), so it must be the pid
    // that the other side expects for this queue.
    header.senderPid = pid_;
    header.frameCheck = computeCheck(payload.data(), payloadLength, static_cast<uint32_t>(pid_));
    header.writeTo(destination);
    // An empty message may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (payloadLength != 0) {
        std::memcpy(destination + frameHeaderSize, payload.data(), payloadLength);
    }
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SocketPipeMessageQueue::prepareBufferForSending realMessageSize:" << payloadLength
            << ", with header:" << frameSize << ", " << getQueueName();
    }
    return frameSize;
}

void SocketPipeMessageQueue::waitBeforeNextCheck() { util::sleepMicroseconds(5000); }

// Expects setLastTimeIOWasPending() to have been called when the write began. With a start at
// 10000 ms, 25000 is still in time and 25001 is too late under the default limit. It leaves the
// stamp alone, so later calls go on measuring from the same start.
bool SocketPipeMessageQueue::pendingIOOperationTimeoutReached() {
    uint64_t since = lastTimeIOWasPending_.load();
    if (since == 0) {
        if (logAdmits(util::Log::LOG_WARNING)) {
            util::LogStream(log_, util::Log::LOG_WARNING)
                << "SocketPipeMessageQueue::pendingIOOperationTimeoutReached _lastTimeIOWasPending equal to zero";
        }
        return true;
    }
    uint64_t now = nowMillis();
    // Must precede the subtraction, which would wrap for a start later than now; a clock that was
    // set back therefore counts as a timeout.
    if (now < since) {
        if (logAdmits(util::Log::LOG_WARNING)) {
            util::LogStream(log_, util::Log::LOG_WARNING)
                << "SocketPipeMessageQueue::pendingIOOperationTimeoutReached _lastTimeIOWasPending:" << since
                << " later than current time:" << now;
        }
        return true;
    }
    if (now - since <= getPendingIOTimeoutMs()) return false;
    if (logAdmits(util::Log::LOG_INFO)) {
        util::LogStream(log_, util::Log::LOG_INFO)
            << "Reconnecting after I/O operation lasted " << (now - since) << " ms, queue:" << getQueueName();
    }
    return true;
}

void SocketPipeMessageQueue::setLastTimeIOWasPending() { lastTimeIOWasPending_.store(nowMillis()); }

}  // namespace mqcomm
