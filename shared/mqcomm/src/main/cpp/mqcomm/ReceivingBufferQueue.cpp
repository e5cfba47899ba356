/*
 * Turns the byte stream read from a socket into messages. handleReceivedBuffer repeats step, which
 * appends the new bytes, checks header, length and checksum in that order, stores the message and
 * moves the read offset past the frame. An incomplete frame stays buffered for the next read,
 * while a malformed one costs the whole buffer, since the start of the next frame can no longer be
 * found. receiveBuffer_ and consumed_ work as a pair: the bytes before consumed_ are already
 * handled. The raw writes at the end simply refuse.
 */
#include "mqcomm/ReceivingBufferQueue.h"

#include <new>

#include "mqcomm/FrameFormat.h"
#include "mqcomm/MQException.h"
#include "mqcomm/MQRegularMessage.h"
#include "util/Log.h"
#include "util/Mutex.h"
#include "util/ScopedLock.h"

namespace mqcomm {

namespace {

// An emptied buffer keeps at most this much storage for the next frames.
constexpr size_t retainedBufferCapacity = 4 * frameBufferSize;

}  // namespace

ReceivingBufferQueue::ReceivingBufferQueue(const std::string& queueName, int32_t pid, apr_pool_t* pool, util::Log* log,
                                           util::FlagRegistry::BoolHandle debugFlag, uint64_t capacity,
                                           const uint8_t* initialBytes, uint64_t initialCount,
                                           util::IClockProvider* clock)
    : SendingBufferQueue(queueName, pid, pool, log, std::move(debugFlag), capacity, clock), consumed_(0) {
    // The bytes are merely stored here. Frames already complete in them come out at the next
    // handling call, even one that passes a count of 0.
    if (initialBytes != nullptr && initialCount != 0) {
        receiveBuffer_.assign(initialBytes, initialBytes + initialCount);
    }
}

ReceivingBufferQueue::~ReceivingBufferQueue() = default;

void ReceivingBufferQueue::logReceived(uint64_t byteCount) {
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "ReceivingBufferQueue::handleReceivedBuffer, received:" << byteCount
            << ", bytesReceivedSoFar:" << getBytesReceivedSoFar() << " queue:" << getQueueName();
    }
}

// The buffer is emptied whether or not the warning passes the log gates, so complete frames behind
// the bad one are lost with it.
void ReceivingBufferQueue::dropWithWarning(const std::string& text) {
    if (shouldLogWarning() && logAdmits(util::Log::LOG_WARNING)) {
        util::LogStream(log_, util::Log::LOG_WARNING) << text;
    }
    clearReceiveBuffer();
}

int32_t ReceivingBufferQueue::handleReceivedBuffer(const uint8_t* bytes, uint64_t byteCount) {
    bool consumed = false;
    int32_t first = step(bytes, byteCount, consumed);
    // With two and a half frames buffered, the first step and one pass take the two whole frames.
    // The next pass consumes nothing and ends the loop, and the half frame waits for more bytes.
    while (consumed && getBytesReceivedSoFar() != 0) {
        int32_t sender = step(nullptr, 0, consumed);
        // A step that consumed nothing returns 0, which is no sender, so it is left out of the
        // comparison.
        if (consumed && sender != first) {
            // Every frame of one read must come from the same process.
            dropWithWarning("Invalid message format (4) " + getQueueName());
            return 0;
        }
    }
    return first;
}

int32_t ReceivingBufferQueue::handleReceivedBufferStep(const uint8_t* bytes, uint64_t byteCount) {
    bool consumed = false;
    return step(bytes, byteCount, consumed);
}

int32_t ReceivingBufferQueue::step(const uint8_t* bytes, uint64_t byteCount, bool& consumed) {
    consumed = false;
    if (byteCount != 0) {
        logReceived(byteCount);
        try {
            appendToReceiveBuffer(bytes, byteCount);
        } catch (const std::bad_alloc&) {
            // The bytes of this read are lost, so whatever was buffered before them could not be
            // continued correctly and goes too.
            clearReceiveBuffer();
            return 0;
        }
    }
    uint64_t buffered = getBytesReceivedSoFar();
    if (buffered < frameHeaderSize) {
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << "ReceivingBufferQueue::handleReceivedBuffer, received " << buffered << " from expected "
                << frameHeaderSize << " bytes of the header";
        }
        return 0;
    }
    uint8_t messageClass = 0;
    uint32_t payloadLength = 0;
    int32_t senderPid = 0;
    uint32_t frameCheck = 0;
    if (!parseHeader(unconsumed(), buffered, messageClass, payloadLength, senderPid, frameCheck)) {
        clearReceiveBuffer();
        return 0;
    }
    // Checked before waiting for the payload; otherwise a corrupt length would keep the buffer
    // growing towards a frame that may never be complete.
    if (payloadLength == 0 || payloadLength > maxReassembledPayload) {
        dropWithWarning("Invalid message size:" + std::to_string(payloadLength) + " received from queue:" +
                        getQueueName() + " in ReceivingBufferQueue::handleReceivedBuffer, message will be ignored");
        return 0;
    }
    uint64_t frameSize = frameHeaderSize + static_cast<uint64_t>(payloadLength);
    // Nothing is consumed yet, so the same header is parsed again when more bytes arrive.
    if (buffered < frameSize) {
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << "ReceivingBufferQueue::handleReceivedBuffer, received " << buffered << " from expected " << frameSize
                << " bytes of the message,  realMessageSize:" << payloadLength << ", queue:" << getQueueName();
        }
        return 0;
    }
    const uint8_t* payload = unconsumed() + frameHeaderSize;
    // The sender's pid goes into the check along with the payload, so a damaged pid in the header
    // is caught as well as damaged data.
    if (computeCheck(payload, payloadLength, static_cast<uint32_t>(senderPid)) != frameCheck) {
        dropWithWarning("ReceivingBufferQueue::handleReceivedBuffer, invalid message format (2), " + getQueueName());
        return 0;
    }
    if (debugAdmits()) {
        util::LogStream line(log_, util::Log::LOG_DEBUG);
        if (messageClass == managementMessageClass) {
            line << "ReceivingBufferQueue::handleReceivedBuffer management message detected, realMessageSize:"
                 << payloadLength;
        } else {
            line << "ReceivingBufferQueue::handleReceivedBuffer regular message detected, realMessageSize:"
                 << payloadLength << ", bytesReceivedSoFar:" << buffered;
        }
    }
    // The message must be made before the frame is removed: payload points into receiveBuffer_,
    // and removing the last frame may release that storage.
    addReceivedMessage(messageOfFrame(messageClass, payload, payloadLength));
    removeBeginningBytes(frameSize);
    consumed = true;
    return senderPid;
}

void ReceivingBufferQueue::removeBeginningBytes(uint64_t count) {
    uint64_t buffered = getBytesReceivedSoFar();
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "ReceivingBufferQueue::removeBeginningBytes bytesToReMove:" << count
            << " _bytesReceivedSoFar:" << buffered;
    }
    // step passes a frame size it has already compared with the buffered count, so this guards
    // other callers.
    if (count == 0 || count > buffered) {
        clearReceiveBuffer();
        throwInternal("Internal error in in ReceivingBufferQueue::removeBeginningBytes");
    }
    // Taking a 100 byte frame from 300 buffered bytes just sets the offset to 100 and leaves 200
    // unconsumed. No byte is moved here.
    consumed_ += count;
    if (consumed_ == receiveBuffer_.size()) clearReceiveBuffer();
}

void ReceivingBufferQueue::appendToReceiveBuffer(const uint8_t* bytes, uint64_t count) {
    if (count == 0) return;
    // Consumed bytes are moved out only once they make up half the storage,
    // so each byte is moved a bounded number of times.
    if (consumed_ != 0 &&
        (consumed_ * 2 >= receiveBuffer_.size() || receiveBuffer_.size() + count > receiveBuffer_.capacity())) {
        // Also done when the append would outgrow the capacity, as the freed room may spare a
        // reallocation. With 100 bytes stored and 60 consumed, the last 40 move to the front.
        receiveBuffer_.erase(receiveBuffer_.begin(), receiveBuffer_.begin() + consumed_);
        // Reset before the insert, which can throw, so that offset and contents still agree if it
        // does.
        consumed_ = 0;
    }
    receiveBuffer_.insert(receiveBuffer_.end(), bytes, bytes + count);
}

void ReceivingBufferQueue::clearReceiveBuffer() {
    receiveBuffer_.clear();
    consumed_ = 0;
    if (receiveBuffer_.capacity() > retainedBufferCapacity) {
        // clear() keeps the capacity, so after a very large frame the storage is given back by
        // swapping with an empty vector.
        std::vector<uint8_t>().swap(receiveBuffer_);
    }
}

uint64_t ReceivingBufferQueue::getTotalMemoryUsage() {
    // The base class takes and releases the lock itself, so its sum is fetched before locking
    // here. The two parts are therefore not one snapshot.
    uint64_t total = SendingBufferQueue::getTotalMemoryUsage();
    util::ScopedLock lock(requireMutex("ReceivingBufferQueue::getTotalMemoryUsage"));
    return total + getBytesReceivedSoFar() + 16;
}

bool ReceivingBufferQueue::sendRawMessage(const uint8_t*, uint64_t, bool&, uint64_t& bytesWritten) {
    // The flush reads this count after a refusal: 0 tells it that nothing went out, and the frame
    // stays in the ring.
    bytesWritten = 0;
    if (logAdmits(util::Log::LOG_WARNING)) {
        util::LogStream(log_, util::Log::LOG_WARNING)
            << "ReceivingBufferQueue::sendRawMessage - missing writer functionality";
    }
    return false;
}

bool ReceivingBufferQueue::checkPreviousOperationResult(uint64_t, bool&, uint64_t& bytesWritten) {
    bytesWritten = 0;
    if (logAdmits(util::Log::LOG_WARNING)) {
        util::LogStream(log_, util::Log::LOG_WARNING)
            << "ReceivingBufferQueue::checkPreviousOperationResult - missing writer functionality";
    }
    return false;
}

// To the flush, false means that a write is still running, so it stops there.
bool ReceivingBufferQueue::waitForResultOfPreviousOperation(uint64_t) {
    if (logAdmits(util::Log::LOG_WARNING)) {
        util::LogStream(log_, util::Log::LOG_WARNING)
            << "ReceivingBufferQueue::waitForResultOfPreviousOperation - missing writer functionality";
    }
    return false;
}

}  // namespace mqcomm
