/*
 * Reads what the peer sends back over the writer's own connection. A pass takes the queue mutex,
 * then repeats poll, read and handleReceivedBuffer until no input is waiting, a call fails or a
 * limit is reached. It neither closes nor reconnects the socket, and leaves that to the sending
 * side it inherits from.
 */
#include "mqcomm/SocketPipeWriterWithReaderImpl.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mqcomm/FrameFormat.h"
#include "mqcomm/QueueSupport.h"
#include "util/Log.h"
#include "util/Mutex.h"
#include "util/ScopedLock.h"

namespace mqcomm {

// The buffer is allocated once and reused by every pass. Its content starts undefined, so only the
// bytes a read has just filled may be passed on.
SocketPipeWriterWithReaderImpl::SocketPipeWriterWithReaderImpl(const std::string& queueName, int32_t pid,
                                                               apr_pool_t* pool, util::Log* log,
                                                               util::FlagRegistry::BoolHandle debugFlag,
                                                               uint64_t capacity, util::IClockProvider* clock)
    : SocketPipeMessageQueueWriterImpl(queueName, pid, pool, log, std::move(debugFlag), capacity, clock),
      readBuffer_(new uint8_t[frameBufferSize]) {}

SocketPipeWriterWithReaderImpl::~SocketPipeWriterWithReaderImpl() = default;

void SocketPipeWriterWithReaderImpl::readFromSocketPipeWithoutReceiverThread() {
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SocketPipeWriterWithReaderImpl::readFromSocketPipeWithoutReceiverThread called, fd:" << getDescriptor();
    }
    // Held for the whole pass, including the waits in poll, because the descriptor and the read
    // buffer must not change hands midway.
    util::ScopedLock lock(requireMutex("SocketPipeWriterWithReaderImpl::readFromSocketPipeWithoutReceiverThread"));
    // Both tests are needed: a socket whose connect failed is still held, so its descriptor is not
    // -1.
    if (getDescriptor() == -1 || !isSocketConnected()) {
        if (isDebugEnabled() && logAdmits(util::Log::LOG_INFO)) {
            util::LogStream(log_, util::Log::LOG_INFO)
                << "SocketPipeWriterWithReaderImpl::readFromSocketPipeWithoutReceiverThread, queue was already "
                   "disconnected";
        }
        return;
    }
    uint64_t started = nowMillis();
    uint64_t bytesRead = 0;
    // Limits are checked between rounds, so a pass can overrun them slightly: at 49 ms another
    // poll may still wait its 10 ms. If the clock steps back, the unsigned difference wraps to a
    // huge value and the pass ends.
    while (bytesRead < passByteLimit && nowMillis() - started < passTimeLimitMs) {
        pollfd entry;
        entry.fd = getDescriptor();
        entry.events = POLLIN;
        entry.revents = 0;
        int ready = ::poll(&entry, 1, pollTimeoutMs);
        if (ready < 0) {
            // An interrupted poll is no error; unread data stays in the socket for the next pass.
            if (errno == EINTR) return;
            if (shouldLogWarning() && logAdmits(util::Log::LOG_WARNING)) {
                util::LogStream(log_, util::Log::LOG_WARNING)
                    << "Poll error in SocketPipeWriterWithReaderImpl::readFromSocketPipeWithoutReceiverThread, "
                    << formatErrno() << getQueueName();
            }
            return;
        }
        // A timeout is the normal end of a pass. A hang-up or error reported without POLLIN also
        // ends it here, without a read.
        if (ready == 0 || (entry.revents & POLLIN) == 0) return;
        ssize_t count = ::read(entry.fd, readBuffer_.get(), frameBufferSize);
        // Zero means the peer closed its end, negative means the read failed.
        if (count <= 0) {
            if (debugAdmits()) {
                util::LogStream(log_, util::Log::LOG_DEBUG)
                    << "SocketPipeWriterWithReaderImpl::readFromSocketPipeWithoutReceiverThread error rc:" << count
                    << " " << formatErrno();
            }
            // The writer finds and repairs a broken connection on its next write.
            return;
        }
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << "SocketPipeWriterWithReaderImpl::readFromSocketPipeWithoutReceiverThread received bytes:" << count;
        }
        // Counts bytes as they arrive, whatever the handler makes of them, so rejected input uses
        // up the limit too.
        bytesRead += static_cast<uint64_t>(count);
        (void)handleReceivedBuffer(readBuffer_.get(), static_cast<uint64_t>(count));
    }
}

uint64_t SocketPipeWriterWithReaderImpl::getTotalMemoryUsage() {
    return SocketPipeMessageQueueWriterImpl::getTotalMemoryUsage() + frameBufferSize + sizeof(readBuffer_);
}

}  // namespace mqcomm
