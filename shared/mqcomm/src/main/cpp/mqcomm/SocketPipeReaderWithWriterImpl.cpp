/*
 * Sends frames to an accepted client through POSIX asynchronous I/O and collects their results.
 * sendRawMessage copies the frame into write_ and starts the write, which either ends at once or
 * leaves pendingIO set; checkPreviousOperationResult later collects a pending result, and
 * waitForResultOfPreviousOperation blocks until there may be one. These steps share the single
 * control block and byte copy in write_, so a second send must not start before the first has been
 * collected. The destructor runs stopWriter, because the C library may still be using that memory.
 */
#include "mqcomm/SocketPipeReaderWithWriterImpl.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "mqcomm/MQException.h"
#include "mqcomm/QueueSupport.h"
#include "util/Log.h"

namespace mqcomm {

namespace {}  // namespace

SocketPipeReaderWithWriterImpl::SocketPipeReaderWithWriterImpl(const std::string& queueName, int32_t pid,
                                                               apr_pool_t* pool, util::Log* log,
                                                               util::FlagRegistry::BoolHandle debugFlag,
                                                               uint64_t capacity)
    : SocketPipeMessageQueueReaderImpl(queueName, pid, pool, log, std::move(debugFlag), capacity),
      write_(new Write()),
      writerSocketPath_(mqcomm::getSocketPath(queueName)) {
    // Clears the whole control block, including fields the C library keeps for itself, so none
    // holds a stray value before the first write is prepared.
    std::memset(&write_->block, 0, sizeof write_->block);
}

// Builds a queue around a handed-over connection. It gets a Write of its own, so no control block
// is shared with the queue that accepted the client.
SocketPipeReaderWithWriterImpl::SocketPipeReaderWithWriterImpl(Handover& handover)
    : SocketPipeMessageQueueReaderImpl(handover),
      write_(new Write()),
      writerSocketPath_(mqcomm::getSocketPath(handover.baseName)) {
    std::memset(&write_->block, 0, sizeof write_->block);
}

// The body runs before members are destroyed, so a running write is ended or detached while write_
// still exists.
SocketPipeReaderWithWriterImpl::~SocketPipeReaderWithWriterImpl() { stopWriter(); }

// The warning gate is asked before the log level, and so also when the level is off.
bool SocketPipeReaderWithWriterImpl::gatedLineAdmits(int level) { return shouldLogWarning() && logAdmits(level); }

int SocketPipeReaderWithWriterImpl::getFirstAcceptedConnection() {
    // front() on an empty container is undefined, so the empty case leaves by exception first.
    if (acceptedConnections().empty()) {
        throwInternal("Missing accepted connection in SocketPipeReaderWithWriterImpl:getFirstAcceptedConnection");
    }
    return acceptedConnections().front();
}

// Derives the value from the front descriptor: 7 gives 8. Adding one keeps descriptor 0 distinct
// from the 0 that means no client.
uint64_t SocketPipeReaderWithWriterImpl::getConnectionGeneration() const {
    return acceptedConnections().empty() ? 0 : static_cast<uint64_t>(acceptedConnections().front()) + 1;
}

// True with pendingIO set means the write is still running; true with it clear means it ended and
// bytesWritten holds the count, which may be less than length. False means nothing is in flight
// from this call.
bool SocketPipeReaderWithWriterImpl::sendRawMessage(const uint8_t* bytes, uint64_t length, bool& pendingIO,
                                                    uint64_t& bytesWritten) {
    bytesWritten = 0;
    // Tested here so that a missing client is an ordinary failed send; getFirstAcceptedConnection
    // below would throw instead.
    if (acceptedConnections().empty()) {
        if (gatedLineAdmits(util::Log::LOG_WARNING)) {
            util::LogStream(log_, util::Log::LOG_WARNING)
                << "No accepted connections in SocketPipeReaderWithWriterImpl::sendRawMessage " << getQueueName();
        }
        return false;
    }
    if (length == 0) {
        if (gatedLineAdmits(util::Log::LOG_WARNING)) {
            util::LogStream(log_, util::Log::LOG_WARNING)
                << "Message size zero in SocketPipeReaderWithWriterImpl::sendRawMessage " << getQueueName();
        }
        return false;
    }
    // The write can outlive this call, so it must read from a copy and not from the caller's
    // bytes. assign may move the vector's storage, which is one more reason no earlier write may
    // still be running.
    write_->bytes.assign(bytes, bytes + length);
    struct aiocb& block = write_->block;
    prepareWriteBlock(block, getFirstAcceptedConnection(), write_->bytes.data(), length);
    // A nonzero result means the request was never queued, so there is no aio_return to collect.
    if (aio_write(&block) != 0) {
        if (gatedLineAdmits(util::Log::LOG_WARNING)) {
            util::LogStream(log_, util::Log::LOG_WARNING)
                << "aio_write failed in SocketPipeReaderWithWriterImpl::sendRawMessage, " << formatErrno();
        }
        pendingIO = false;
        return false;
    }
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SocketPipeReaderWithWriterImpl::sendRawMessage bytes:" << length << " queue:" << getQueueName();
    }
    // The status has to be read before aio_return, which may be called just once per write and not
    // while it is in progress.
    int status = aio_error(&block);
    if (status == EINPROGRESS) {
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << "SocketPipeReaderWithWriterImpl::sendRawMessage switching to pending I/O state, _fd:"
                << getMainSocket();
        }
        // The result stays uncollected here; checkPreviousOperationResult picks it up from the
        // same block.
        pendingIO = true;
        setLastTimeIOWasPending();
        return true;
    }
    ssize_t count = aio_return(&block);
    pendingIO = false;
    if (status == 0) {
        // A negative count cast to unsigned would become a huge length, so it is reported as 0.
        bytesWritten = count > 0 ? static_cast<uint64_t>(count) : 0;
        return true;
    }
    // A client that went away is noted at debug level only, while other errors earn a gated
    // warning. Both end as a failed send.
    if (isBrokenConnection(status)) {
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << "Detected broken connection in SocketPipeReaderWithWriterImpl::sendRawMessage (maybe OS Agent was "
                   "shut down ?), trying to reconnect, _fd:"
                << getMainSocket() << " " << formatErrorCode(status);
        }
    } else if (gatedLineAdmits(util::Log::LOG_WARNING)) {
        util::LogStream(log_, util::Log::LOG_WARNING)
            << "SocketPipeReaderWithWriterImpl::sendRawMessage - unexpected completionStatus: "
            << formatErrorCode(status);
    }
    return false;
}

// On false, pendingIO tells the cases apart: still set means the write is running and the call may
// be repeated, clear means it failed or came up short.
bool SocketPipeReaderWithWriterImpl::checkPreviousOperationResult(uint64_t expectedBytes, bool& pendingIO,
                                                                  uint64_t& bytesWritten) {
    bytesWritten = 0;
    if (!pendingIO) {
        if (gatedLineAdmits(util::Log::LOG_WARNING)) {
            util::LogStream(log_, util::Log::LOG_WARNING)
                << "I/O should be pending in SocketPipeReaderWithWriterImpl::checkPreviousOperationResult, "
                << getQueueName();
        }
        return false;
    }
    struct aiocb& block = write_->block;
    int status = aio_error(&block);
    if (status == EINPROGRESS) {
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << "SocketPipeReaderWithWriterImpl::checkPreviousOperationResult still waiting for asynchronous "
                   "operation to finish, fd:"
                << getMainSocket() << " completionStatus:" << status;
        }
        return false;
    }
    // Collects the result exactly once; clearing pendingIO right after keeps a second call from
    // reaching aio_return again.
    ssize_t count = aio_return(&block);
    pendingIO = false;
    if (status != 0) {
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << (status == ECANCELED
                        ? "SocketPipeReaderWithWriterImpl::checkPreviousOperationResult previous operation cancelled, "
                          "_fd:"
                        : "Detected broken connection in SocketPipeReaderWithWriterImpl::checkPreviousOperationResult "
                          "(maybe OS Agent was shut down ?), trying to reconnect, _fd:")
                << getMainSocket() << " " << formatErrorCode(status);
        }
        return false;
    }
    bytesWritten = count > 0 ? static_cast<uint64_t>(count) : 0;
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SocketPipeMessageQueueWriterImpl::checkPreviousOperationResult finished waiting for asynchronous "
               "operation, aio_return:"
            << count << " fd:" << getMainSocket();
    }
    // A short write counts as failure but still reports its size: with 26 bytes expected and 20
    // written, bytesWritten is 20 and the result is false.
    return count > 0 && static_cast<uint64_t>(count) == expectedBytes;
}

// Leaves pendingIO alone, so the caller still has to collect the result through
// checkPreviousOperationResult.
bool SocketPipeReaderWithWriterImpl::waitForResultOfPreviousOperation(uint64_t timeoutMs) {
    return waitForAioCompletion(&write_->block, timeoutMs);
}

void SocketPipeReaderWithWriterImpl::stopWriter() {
    // Without a pending write there is nothing to end, and aio_return must not be called for a
    // result already collected.
    if (!isPendingIO() || !write_) return;
    int status = aio_error(&write_->block);
    if (status == EINPROGRESS) {
        // shutdown, not close, ends a write blocked on a client that stopped reading.
        if (write_->block.aio_fildes >= 0) ::shutdown(write_->block.aio_fildes, SHUT_RDWR);
        // Either a failed wait or a status still in progress counts as unfinished, since freeing
        // the block too early would let the library write into released memory.
        if (!waitForAioCompletion(&write_->block, stopWaitMs) || aio_error(&write_->block) == EINPROGRESS) {
            // The C library may still complete it: its block and bytes stay.
            (void)write_.release();
            // The qualified name runs the sending base's version directly instead of an override.
            SendingBufferQueue::disconnect();
            return;
        }
        // The earlier status was EINPROGRESS, so it is read again now that the write has ended.
        status = aio_error(&write_->block);
    }
    // Collecting the result lets the library release what it holds for the write before write_ is
    // destroyed.
    ssize_t count = aio_return(&write_->block);
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SocketPipeReaderWithWriterImpl::stopWriter I/O, completionStatus:" << formatErrorCode(status)
            << ", operation written:" << count << " bytes";
    }
    SendingBufferQueue::disconnect();
}

// Gives a discovered client a queue that can send as well as read. The handover constructor is
// protected, so std::make_unique could not call it.
std::unique_ptr<MessageQueue> SocketPipeReaderWithWriterImpl::makeDiscoveredQueue(Handover& handover) {
    return std::unique_ptr<MessageQueue>(new SocketPipeReaderWithWriterImpl(handover));
}

std::unique_ptr<MessageQueue> SocketPipeReaderWithWriterImpl::getNewDiscoveredQueue(int32_t peerPid) {
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SocketPipeReaderWithWriterImpl::getNewDiscoveredQueue " << getQueueName();
    }
    if (isPendingIO() && gatedLineAdmits(util::Log::LOG_WARNING)) {
        util::LogStream(log_, util::Log::LOG_WARNING)
            << "Pending IO in SocketPipeReaderWithWriterImpl::getNewDiscoveredQueue " << getQueueName();
    }
    return handOverOldest(peerPid,
                          "Missing accepted connection in SocketPipeReaderWithWriterImpl::getNewDiscoveredQueue");
}

uint64_t SocketPipeReaderWithWriterImpl::getTotalMemoryUsage() {
    return SocketPipeMessageQueueReaderImpl::getTotalMemoryUsage() + writerSocketPath_.capacity() + 201;
}

}  // namespace mqcomm
