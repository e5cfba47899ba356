/*
 * Frames outgoing messages into a ring and writes them out in order under the queue mutex.
 * sendMessage settles an earlier write, adds the new frames and flushes;
 * lockAndSendBufferedMessages does the same without a new message. Each pass of the flush settles
 * the pending write, aligns the head with the current connection, writes the rest of the head
 * frame and books the bytes through recordWritten. The ring relies on chunkIndex 0 marking the
 * start of a message, and headOffset_ and headMessageStarted_ describe its front frame. With
 * capacity 0 the ring is bypassed.
 */
#include "mqcomm/SendingBufferQueue.h"

#include <cstring>

#include "mqcomm/FrameFormat.h"
#include "mqcomm/MQException.h"
#include "util/Log.h"
#include "util/Mutex.h"
#include "util/ScopedLock.h"

namespace mqcomm {

SendingBufferQueue::SendingBufferQueue(const std::string& queueName, int32_t pid, apr_pool_t* pool, util::Log* log,
                                       util::FlagRegistry::BoolHandle debugFlag, uint64_t capacity,
                                       util::IClockProvider* clock)
    : SocketPipeMessageQueue(queueName, pid, pool, log, std::move(debugFlag), clock),
      sendBuffer_(capacity),
      lastSentFrameSize_(0),
      lastLoggedNotDeliveredCount_(0),
      pendingIO_(false),
      stagingBuffer_(new uint8_t[frameBufferSize]),
      firstConnectAttemptTime_(0),
      headOffset_(0),
      headMessageStarted_(false),
      headMessageConnection_(0) {}

SendingBufferQueue::~SendingBufferQueue() = default;

bool SendingBufferQueue::sendMessage(const MQMessage& message) {
    if (!mutex_) {
        if (logAdmits(util::Log::LOG_WARNING)) {
            util::LogStream(log_, util::Log::LOG_WARNING) << "SendingBufferQueue::sendMessage missing mutex";
        }
        throwInternal("Missing mutex in SendingBufferQueue::sendMessage");
    }
    util::ScopedLock lock(*mutex_);
    // A write still in flight stays in pendingIO_, which the sending below checks.
    if (pendingIO_) static_cast<void>(settlePendingWrite());
    // A ring without places cannot hold a frame for later, so the message is written straight
    // away.
    if (sendBuffer_.capacity() == 0) {
        sendDirectly(message);
        return true;
    }
    prepareMessageForSending(message);
    if (!sendBuffer_.empty()) sendBufferedMessages();
    // True does not mean delivered: after a failed or unfinished write the frames wait in the ring
    // for a later flush.
    return true;
}

void SendingBufferQueue::sendDirectly(const MQMessage& message) {
    // With no ring there is nowhere to keep this message while the earlier write runs, so the
    // caller gets an exception.
    if (pendingIO_) {
        throw MQException(MQException::CANNOT_WRITE, "SendingBufferQueue::sendMessage - pendingIO and buffer size 0",
                          getQueueName());
    }
    // The size is remembered because settling a write that stays in flight compares the bytes
    // written with it.
    lastSentFrameSize_ = prepareBufferForSending(message, messageBuffer_.get(), frameBufferSize);
    uint64_t written = 0;
    // Nothing is kept in direct mode: the outcome only shows in pendingIO.
    (void)sendRawMessage(messageBuffer_.get(), lastSentFrameSize_, pendingIO_, written);
}

// The buffered frames and the head's progress stay. If the connection has changed by the next
// flush, alignHeadWithConnection decides what becomes of a message already begun.
void SendingBufferQueue::disconnect() { pendingIO_ = false; }

void SendingBufferQueue::lockAndSendBufferedMessages() {
    util::ScopedLock lock(requireMutex("SendingBufferQueue::lockAndSendBufferedMessages"));
    // A write still in flight stays in pendingIO_, which the sending below checks.
    if (pendingIO_) static_cast<void>(settlePendingWrite());
    if (!sendBuffer_.empty()) sendBufferedMessages();
}

uint64_t SendingBufferQueue::countMessagesInSendingBuffer() {
    util::ScopedLock lock(requireMutex("SendingBufferQueue::countMessagesInSendingBuffer"));
    // This counts frames, so a message cut into three pieces counts as three.
    return sendBuffer_.size();
}

uint64_t SendingBufferQueue::getTotalMemoryUsage() {
    util::ScopedLock lock(requireMutex("SendingBufferQueue::getTotalMemoryUsage"));
    uint64_t total = getMemoryUsage() + 48 + 65545;
    for (const BufferedFrame& frame : sendBuffer_) {
        // A partly written head counts in full, as its storage is kept until its last byte is out.
        total += 24 + frame.size;
    }
    return total;
}

uint64_t SendingBufferQueue::getSecondsSinceFirstConnectAttempt() {
    uint64_t now = nowSeconds();
    if (firstConnectAttemptTime_ == 0) {
        firstConnectAttemptTime_ = now;
        return 0;
    }
    // The values are unsigned: with a first attempt at 100 and a clock set back to 97, a plain
    // subtraction would wrap to a huge number.
    return now > firstConnectAttemptTime_ ? now - firstConnectAttemptTime_ : 0;
}

void SendingBufferQueue::prepareMessageForSending(const MQMessage& message) {
    uint64_t frameSize = message.getLength() + frameHeaderSize;
    // Rounds up: a frame one byte longer than frameBufferSize needs two pieces.
    uint64_t pieces = (frameSize + frameBufferSize - 1) / frameBufferSize;
    uint64_t capacity = sendBuffer_.capacity();
    if (pieces > 1 || sendBuffer_.full()) {
        // Room comes only from whole messages that have not started; a message
        // that could never fit costs no other message its place.
        uint64_t usable = capacity > pinnedFrameCount() ? capacity - pinnedFrameCount() : 0;
        // With capacity 10 and 2 pinned frames, 8 places are usable, so a message of 9 pieces is
        // refused before anything is dropped. A single piece is not refused for lack of room here;
        // addMessageToBuffer discards it with a warning if every place is pinned.
        if (capacity == 0 || (pieces > 1 && pieces > usable)) {
            uint64_t available = capacity == 0 ? frameBufferSize : usable * frameBufferSize;
            throw MQException(MQException::CANNOT_WRITE,
                              "Too large message in SendingBufferQueue::prepareMessageForSending, message size:" +
                                  std::to_string(frameSize) +
                                  " bytes, current available space:" + std::to_string(available) + " bytes",
                              getQueueName());
        }
        // With capacity 10, 9 frames stored and 3 pieces to add, dropping an unstarted message of
        // 2 frames raises the free places from 1 to 3 and ends the loop.
        while (capacity - sendBuffer_.size() < pieces && dropOldestUnstartedMessage()) {
        }
    }
    if (pieces == 1) {
        uint64_t size = prepareBufferForSending(message, getSendBuffer(), frameBufferSize);
        if (size == 0) {
            if (shouldLogWarning() && logAdmits(util::Log::LOG_WARNING)) {
                util::LogStream(log_, util::Log::LOG_WARNING)
                    << "Zero length buffer received from SocketPipeMessageQueue::prepareMessageForSending";
            }
            return;
        }
        // The frame is built in the shared staging buffer and copied at its exact size, so a small
        // message does not occupy a full frameBufferSize in the ring.
        std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
        std::memcpy(data.get(), getSendBuffer(), size);
        addMessageToBuffer(BufferedFrame{std::move(data), size, 0});
        return;
    }
    // The message is framed once as a whole, because the receiver expects one header and one check
    // for the full payload. The pieces are plain slices of that frame and have no headers of their
    // own.
    std::unique_ptr<uint8_t[]> whole(new uint8_t[frameSize]);
    prepareBufferForSending(message, whole.get(), frameSize);
    int32_t chunkIndex = 0;
    for (uint64_t offset = 0; offset < frameSize; offset += frameBufferSize) {
        // A frame 10 bytes longer than twice frameBufferSize gives two full pieces and one of 10
        // bytes, with chunkIndex 0, 1 and 2.
        uint64_t size = std::min<uint64_t>(frameBufferSize, frameSize - offset);
        std::unique_ptr<uint8_t[]> piece(new uint8_t[size]);
        std::memcpy(piece.get(), whole.get() + offset, size);
        // Room for all the pieces was made above, so adding a later piece cannot evict an earlier
        // one of the same message.
        addMessageToBuffer(BufferedFrame{std::move(piece), size, chunkIndex++});
    }
}

void SendingBufferQueue::addMessageToBuffer(BufferedFrame frame) {
    if (sendBuffer_.capacity() == 0) {
        if (logAdmits(util::Log::LOG_WARNING)) {
            util::LogStream(log_, util::Log::LOG_WARNING)
                << "Unexpected buffer size in SendingBufferQueue::addMessageToBuffer";
        }
        return;
    }
    // Room must be made explicitly: push_back on a full circular_buffer overwrites the front,
    // which may be a frame half written to the socket.
    if (sendBuffer_.full() && !dropOldestUnstartedMessage()) {
        // Every place belongs to the message being written: the new frame goes.
        if (logAdmits(util::Log::LOG_WARNING)) {
            util::LogStream(log_, util::Log::LOG_WARNING)
                << "Unexpected messages size in SendingBufferQueue::addMessageToBuffer";
        }
        return;
    }
    sendBuffer_.push_back(std::move(frame));
    logNotDeliveredMessages();
}

size_t SendingBufferQueue::pinnedFrameCount() const {
    if (!headMessageStarted_ || sendBuffer_.empty()) return 0;
    // The front frame counts whatever its chunkIndex, since earlier pieces may already be gone.
    // Indexes 1, 2, 0, 0 give 2 pinned frames.
    size_t count = 1;
    while (count < sendBuffer_.size() && sendBuffer_[count].chunkIndex != 0) ++count;
    return count;
}

void SendingBufferQueue::logDropped(const BufferedFrame& frame, bool sent) {
    if (!debugAdmits()) return;
    util::LogStream(log_, util::Log::LOG_DEBUG)
        << (sent ? "SendingBufferQueue::dropOldestElement - removing successfully sent message of size "
                 : "SendingBufferQueue::dropOldestElement - removing message to make space for new messages, "
                   "message size ")
        << frame.size << ", chunkIndex:" << frame.chunkIndex;
}

bool SendingBufferQueue::dropOldestUnstartedMessage() {
    // The search starts behind the pinned frames. If indexes 1, 2 belong to a started message and
    // 0, 1, 0 follow, first is 2 and end is 4, so the middle message goes whole and the pinned one
    // stays.
    size_t first = pinnedFrameCount();
    if (first >= sendBuffer_.size()) return false;
    size_t end = first + 1;
    while (end < sendBuffer_.size() && sendBuffer_[end].chunkIndex != 0) ++end;
    for (size_t i = first; i < end; ++i) logDropped(sendBuffer_[i], false);
    sendBuffer_.erase(sendBuffer_.begin() + first, sendBuffer_.begin() + end);
    logNotDeliveredMessages();
    return true;
}

void SendingBufferQueue::removeHeadFrame(bool sent) {
    logDropped(sendBuffer_.front(), sent);
    sendBuffer_.pop_front();
    // The offset belonged to the removed frame; keeping it would skip bytes of the next one.
    headOffset_ = 0;
    // A following frame with another chunkIndex continues the same message, which then stays
    // pinned.
    if (sendBuffer_.empty() || sendBuffer_.front().chunkIndex == 0) {
        headMessageStarted_ = false;
    }
}

void SendingBufferQueue::dropOldestElement(bool sent) {
    if (sendBuffer_.empty()) {
        if (logAdmits(util::Log::LOG_WARNING)) {
            util::LogStream(log_, util::Log::LOG_WARNING) << "Empty buffer in SendingBufferQueue::dropOldestElement";
        }
        return;
    }
    if (sent) {
        removeHeadFrame(true);
        logNotDeliveredMessages();
    } else {
        // Every frame left belongs to the message being written: none may go.
        static_cast<void>(dropOldestUnstartedMessage());
    }
}

void SendingBufferQueue::logNotDeliveredMessages() {
    uint64_t count = sendBuffer_.size();
    uint64_t capacity = sendBuffer_.capacity();
    uint64_t last = lastLoggedNotDeliveredCount_;
    // After a logged count of 200, a count of 299 stays silent and 300 goes on to the checks
    // below.
    if (capacity == 0 || count == last || (count > last ? count - last : last - count) < 100) return;
    // Updated even if no line is written below, so the next step of 100 is measured from here.
    lastLoggedNotDeliveredCount_ = count;
    if (!isDebugEnabled() && count <= capacity / 2) return;
    if (!logAdmits(util::Log::LOG_DEBUG)) return;
    util::LogStream line(log_, util::Log::LOG_DEBUG);
    if (count < last) {
        line << "Number of not delivered messages decreased to " << count << " for Special Agent with PID:" << pid_;
    } else {
        uint64_t bytes = 0;
        for (const BufferedFrame& frame : sendBuffer_) bytes += frame.size;
        line << "Number of not delivered messages increased to " << count << " (" << bytes << " bytes)"
             << " for Special Agent with PID:" << pid_ << ", buffer capacity:" << capacity;
    }
}

void SendingBufferQueue::recordWritten(uint64_t bytesWritten) {
    // A direct write has no frame in the ring to account for.
    if (sendBuffer_.empty()) return;
    // After 600 of 1000 bytes the offset is 600 and the next write sends the other 400; then the
    // frame is complete and leaves the ring.
    headOffset_ += bytesWritten;
    if (headOffset_ >= sendBuffer_.front().size) {
        removeHeadFrame(true);
        logNotDeliveredMessages();
    }
}

bool SendingBufferQueue::settlePendingWrite() {
    uint64_t written = 0;
    // A short write is told by written, which recordWritten books.
    static_cast<void>(checkPreviousOperationResult(lastSentFrameSize_, pendingIO_, written));
    // The outcome is still open, so nothing may be booked yet.
    if (pendingIO_) return false;
    recordWritten(written);
    return true;
}

void SendingBufferQueue::alignHeadWithConnection() {
    while (headMessageStarted_ && !sendBuffer_.empty() && headMessageConnection_ != getConnectionGeneration()) {
        // An untouched first piece means that the whole frame can be repeated on the new
        // connection.
        if (sendBuffer_.front().chunkIndex == 0) {
            // Every piece is still here: the message starts again, whole.
            headOffset_ = 0;
            headMessageStarted_ = false;
            return;
        }
        // Its first pieces went to a connection that is gone: the rest goes too.
        do {
            // If piece 0 went out before the connection changed, pieces 1 and 2 are removed. Sent
            // on the new connection, their bytes would be read as a frame header.
            removeHeadFrame(false);
        } while (!sendBuffer_.empty() && sendBuffer_.front().chunkIndex != 0);
        headMessageStarted_ = false;
        logNotDeliveredMessages();
    }
}

void SendingBufferQueue::sendBufferedMessages() {
    // When the sole frame is the one in flight, there is nothing further to write, so the caller
    // is not held up by waiting for it.
    if (sendBuffer_.empty() || (sendBuffer_.size() == 1 && pendingIO_)) return;
    uint64_t startMs = nowMillis();
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SendingBufferQueue::sendBufferedMessages, trying to send "
            << (sendBuffer_.size() - (pendingIO_ ? 1 : 0)) << " buffered messages";
    }
    uint64_t deadline = startMs + static_cast<uint64_t>(getTimeoutSetting());
    uint64_t now = startMs;
    // A connection re-made during this flush gets one more try at once.
    bool retried = false;
    // The deadline is looked at between writes, so a wait or write begun just before it can run
    // past it.
    while (now < deadline) {
        // Taken before the raw calls, so that a connection re-made inside one of them shows as a
        // difference afterwards.
        uint64_t generation = getConnectionGeneration();
        if (pendingIO_) {
            if (!waitForResultOfPreviousOperation(sendCycleWaitMs)) return;
            uint64_t written = 0;
            bool complete = checkPreviousOperationResult(lastSentFrameSize_, pendingIO_, written);
            if (pendingIO_) {
                if (complete && logAdmits(util::Log::LOG_WARNING)) {
                    util::LogStream(log_, util::Log::LOG_WARNING)
                        << "Unexpected pending I/O in SendingBufferQueue::sendBufferedMessages";
                }
                return;
            }
            // Booked before the result is judged, because a short write answers false although its
            // bytes did go out.
            recordWritten(written);
            // A write that ended badly leaves its frame for a later flush.
            if (!complete && written == 0) {
                if (retried || getConnectionGeneration() == generation) return;
                retried = true;
                generation = getConnectionGeneration();
            }
        }
        // Must follow the settling above, whose bytes belong to the old head, and precede the
        // choice of the frame to write. It can also empty the ring.
        alignHeadWithConnection();
        if (sendBuffer_.empty()) return;
        // The message is in hand from its first write on: pinned to this
        // connection until its last piece is out.
        bool started = headMessageStarted_;
        headMessageStarted_ = true;
        // A message that goes on keeps the connection it began on; overwriting it would hide a
        // reconnect from alignHeadWithConnection.
        if (!started) headMessageConnection_ = getConnectionGeneration();
        const BufferedFrame& head = sendBuffer_.front();
        // Just the unwritten rest is sent, and the same number is the expected size when the write
        // is settled later.
        lastSentFrameSize_ = head.size - headOffset_;
        uint64_t written = 0;
        bool accepted = sendRawMessage(head.data.get() + headOffset_, lastSentFrameSize_, pendingIO_, written);
        if (!accepted) pendingIO_ = false;
        if (!pendingIO_ && written == 0) {
            // Nothing went out: the message is not in hand yet.
            if (!started) headMessageStarted_ = false;
            // On an unchanged connection another try would likely fail the same way, so the frames
            // wait for a later flush.
            if (retried || getConnectionGeneration() == generation) return;
            retried = true;
            now = nowMillis();
            continue;
        }
        // Bytes of a write in flight are booked when the next pass or a later call settles it.
        // From here on head may refer to a removed frame.
        if (!pendingIO_) recordWritten(written);
        now = nowMillis();
    }
    // Reached when the time budget runs out; the other ways out of the loop return directly.
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SendingBufferQueue::sendBufferedMessages - could not send all waiting messages in one cycle, time "
               "spent sending:"
            << (now - startMs) << " ms, buffered messages still not sent:" << sendBuffer_.size();
    }
}

}  // namespace mqcomm
