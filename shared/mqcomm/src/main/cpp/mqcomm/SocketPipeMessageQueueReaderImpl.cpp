/*
 * Listens on a Unix domain socket, accepts clients and passes the bytes they send to the frame
 * handling. connect() opens the listener; a read call then polls listener and clients together and
 * serves whichever are ready. Once a message is there, the oldest connection can be split off into
 * a queue of its own, together with the received messages and any unframed bytes. The new queue
 * owns the client's descriptor but only borrows the listener, as closeFileDescriptorOnExit_
 * records, so that ending it neither closes the listener nor removes the socket file.
 */
#include "mqcomm/SocketPipeMessageQueueReaderImpl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mqcomm/FrameFormat.h"
#include "mqcomm/MQException.h"
#include "mqcomm/QueueSupport.h"
#include "util/Log.h"
#include "util/Mutex.h"
#include "util/ScopedLock.h"

namespace mqcomm {

namespace {

// lstat() does not follow a symbolic link, so a link at this path is left alone even when it
// points to a socket. A missing path is no error.
void removeSocketFile(const std::string& path) {
    struct stat status;
    // Only a socket is ever removed, never a file someone placed there.
    if (lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) ::unlink(path.c_str());
}

}  // namespace

// Opens nothing: fd_ stays -1 until connect(), and reading returns at once until then.
SocketPipeMessageQueueReaderImpl::SocketPipeMessageQueueReaderImpl(const std::string& queueName, int32_t pid,
                                                                   apr_pool_t* pool, util::Log* log,
                                                                   util::FlagRegistry::BoolHandle debugFlag,
                                                                   uint64_t capacity)
    : ReceivingBufferQueue(queueName, pid, pool, log, std::move(debugFlag), capacity),
      fd_(-1),
      pool_(pool),
      socketName_(queueName),
      socketPath_(getSocketPath(queueName)),
      closeFileDescriptorOnExit_(true),
      trustedOwner_(0) {
    std::memset(&socketAddress_, 0, sizeof socketAddress_);
}

// Builds the queue of one split-off client. It keeps the listener's number without owning it and
// leaves socketPath_ empty, while the accepted descriptor becomes its own to close.
SocketPipeMessageQueueReaderImpl::SocketPipeMessageQueueReaderImpl(Handover& handover)
    : ReceivingBufferQueue(makeDiscoveredQueueName(handover.baseName, handover.acceptedDescriptor), handover.peerPid,
                           handover.pool, handover.log, handover.debugFlag, handover.capacity, handover.unframedBytes,
                           handover.unframedCount),
      fd_(handover.listeningDescriptor),
      acceptedConnections_{handover.acceptedDescriptor},
      pool_(handover.pool),
      closeFileDescriptorOnExit_(false),
      trustedOwner_(handover.trustedOwner) {
    std::memset(&socketAddress_, 0, sizeof socketAddress_);
    adoptReceivedMessages(std::move(handover.receivedMessages));
    setReceiveTimeout(handover.acceptedDescriptor, "SocketPipeMessageQueueReaderImpl constructor");
}

// An exception that left a destructor would end the process. In a derived object, too, this call
// runs this class's disconnect(), as the derived part is already gone.
SocketPipeMessageQueueReaderImpl::~SocketPipeMessageQueueReaderImpl() {
    try {
        disconnect();
    } catch (...) {
        // logging only
    }
}

// Base name "agent", descriptor 12 and random number 345 give "agent#12_345". The system reuses
// descriptor numbers after a close, so the number alone could soon name two queues alike.
std::string SocketPipeMessageQueueReaderImpl::makeDiscoveredQueueName(const std::string& baseName, int descriptor) {
    return baseName + "#" + std::to_string(descriptor) + "_" + std::to_string(std::rand());
}

bool SocketPipeMessageQueueReaderImpl::gatedLineAdmits(int level) { return shouldLogWarning() && logAdmits(level); }

// Limits how long a blocking read or accept may wait; when the time is up they fail with EAGAIN,
// which the callers take as nothing to read. A failure to set it is merely logged.
void SocketPipeMessageQueueReaderImpl::setReceiveTimeout(int descriptor, const char* where) {
    timeval timeout;
    timeout.tv_sec = receiveTimeoutSeconds;
    timeout.tv_usec = 0;
    if (setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 &&
        gatedLineAdmits(util::Log::LOG_WARNING)) {
        util::LogStream(log_, util::Log::LOG_WARNING) << where << " - setsockopt SO_RCVTIMEO failed:" << formatErrno();
    }
}

void SocketPipeMessageQueueReaderImpl::connect() {
    // A queue that has clients keeps them and its listener; a new listener is opened only when
    // none are left.
    if (!acceptedConnections_.empty()) return;
    if (fd_ != -1 && closeFileDescriptorOnExit_) ::close(fd_);
    // Cleared at once, so that a throw from the checks below cannot leave the number of a closed
    // descriptor behind for disconnect() to close again.
    fd_ = -1;
    if (!makeSocketAddress(socketPath_, socketAddress_) || !trustedSocketDirectoryOwner(socketPath_, trustedOwner_)) {
        throw MQException(MQException::CANNOT_CREATE,
                          "Bind error in SocketPipeMessageQueueReaderImpl::create, " + formatErrno(), socketPath_);
    }
    // From here on fd_ holds the new socket. If a later step throws, the next connect() or
    // disconnect() closes it.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ == -1) {
        throw MQException(MQException::CANNOT_CREATE,
                          "Socket error in SocketPipeMessageQueueReaderImpl::create, " + formatErrno(), getQueueName());
    }
    // bind() fails with EADDRINUSE when the path exists, even if the process that made the socket
    // is long gone, so a leftover must go first.
    removeSocketFile(socketPath_);
    int one = 1;
    if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 && gatedLineAdmits(util::Log::LOG_WARNING)) {
        util::LogStream(log_, util::Log::LOG_WARNING)
            << "SocketPipeMessageQueueReaderImpl::connect - setsockopt SO_REUSEADDR failed:" << formatErrno();
    }
    setReceiveTimeout(fd_, "SocketPipeMessageQueueReaderImpl::connect");
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&socketAddress_), sizeof socketAddress_) == -1) {
        throw MQException(MQException::CANNOT_CREATE,
                          "Bind error in SocketPipeMessageQueueReaderImpl::create, " + formatErrno(), socketPath_);
    }
    if (::listen(fd_, listenBacklog) == -1) {
        throw MQException(
            MQException::CANNOT_CREATE,
            "Listen error in SocketPipeMessageQueueReaderImpl::create " + getQueueName() + " " + formatErrno(),
            socketPath_);
    }
    // Any local user's agent may connect; the directory guards the path.
    if (::chmod(socketPath_.c_str(), 0777) != 0) {
        throw MQException(MQException::CANNOT_CREATE,
                          "chmod error in SocketPipeMessageQueueReaderImpl::create, " + formatErrno(), socketPath_);
    }
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SocketPipeMessageQueueReaderImpl::connect, socket:" << socketPath_ << ", _fd:" << fd_;
    }
}

// True only when a client was added to acceptedConnections_; a refused client is closed here and
// never listed.
bool SocketPipeMessageQueueReaderImpl::acceptClient() {
    socklen_t length = sizeof socketAddress_;
    int client = ::accept4(fd_, reinterpret_cast<sockaddr*>(&socketAddress_), &length, SOCK_CLOEXEC);
    if (client < 0) {
        // These errors concern a single attempt: the client gave up between poll and accept, a
        // signal came, or the wait ran out. The listener itself is still usable, so they are not
        // thrown.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return false;
        throw MQException(MQException::CANNOT_READ,
                          "Accept error in SocketPipeMessageQueueReaderImpl::readFromSocketPipe, " + formatErrno(),
                          getQueueName());
    }
    pid_t peer = 0;
    if (!peerIsTrusted(client, trustedOwner_, peer)) {
        if (gatedLineAdmits(util::Log::LOG_WARNING)) {
            util::LogStream(log_, util::Log::LOG_WARNING)
                << "SocketPipeMessageQueueReaderImpl refused a client of another user, pid:" << peer;
        }
        ::close(client);
        return false;
    }
    acceptedConnections_.push_back(client);
    return true;
}

// The result tells whether to keep the client, not whether data came: false for end of stream or a
// lasting error, true for data and for a read that was merely interrupted or timed out. The caller
// does the closing.
bool SocketPipeMessageQueueReaderImpl::readClient(int descriptor, uint8_t* buffer, uint64_t& bytesRead) {
    ssize_t count = ::read(descriptor, buffer, frameBufferSize);
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
    if (count < 0) return true;
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SocketPipeMessageQueueReaderImpl::readFromSocketPipeWithoutReceiverThread handleReceivedBuffer rc:"
            << count;
    }
    // Counted before the bytes are handled; the sum is what stops the caller's loop at
    // runByteLimit.
    bytesRead += static_cast<uint64_t>(count);
    (void)handleReceivedBuffer(buffer, static_cast<uint64_t>(count));
    return true;
}

void SocketPipeMessageQueueReaderImpl::readFromSocketPipeWithoutReceiverThread() {
    if (fd_ == -1) return;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[frameBufferSize]);
    uint64_t bytesRead = 0;
    bool didSomething = true;
    // Goes on while passes achieve something, so a burst is drained in one call, but the byte
    // limit returns control to the caller even if clients never stop sending.
    while (didSomething && bytesRead < runByteLimit) {
        didSomething = false;
        // A snapshot built anew in each pass. Accepting and closing change acceptedConnections_
        // while the loop below runs over entries, so a client accepted now is first polled in the
        // next pass. With three clients there are four entries, the listener being entry 0.
        std::vector<pollfd> entries;
        entries.reserve(acceptedConnections_.size() + 1);
        entries.push_back(pollfd{fd_, POLLIN, 0});
        for (int descriptor : acceptedConnections_) entries.push_back(pollfd{descriptor, POLLIN, 0});
        int ready = ::poll(entries.data(), entries.size(), waitMs);
        if (ready < 0) {
            if (errno == EINTR) return;
            throw MQException(MQException::CANNOT_READ,
                              "Select error in SocketPipeMessageQueueReaderImpl::readFromSocketPipe, " + formatErrno(),
                              getQueueName());
        }
        if (ready == 0) break;
        if ((entries[0].revents & POLLNVAL) != 0) {
            // poll() reports a bad descriptor through revents and leaves errno alone, so it is set
            // here for formatErrno() to have the right cause.
            errno = EBADF;
            throw MQException(MQException::CANNOT_READ,
                              "Select error in SocketPipeMessageQueueReaderImpl::readFromSocketPipe, " + formatErrno(),
                              getQueueName());
        }
        if ((entries[0].revents & POLLIN) != 0 && acceptClient()) didSomething = true;
        for (size_t index = 1; index < entries.size(); ++index) {
            // Hang-up and error count as readable: the read then returns the end or the error and
            // the client is removed. Skipped, such a descriptor would make each poll return
            // immediately.
            if ((entries[index].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            int descriptor = entries[index].fd;
            if (readClient(descriptor, buffer.get(), bytesRead)) {
                didSomething = true;
                continue;
            }
            // End of stream: the client is gone, its descriptor goes too.
            auto found = std::find(acceptedConnections_.begin(), acceptedConnections_.end(), descriptor);
            if (found != acceptedConnections_.end()) acceptedConnections_.erase(found);
            ::close(descriptor);
        }
    }
}

bool SocketPipeMessageQueueReaderImpl::hasNewDiscoveredQueue() {
    if (!isConnected()) return false;
    util::ScopedLock lock(requireMutex("SocketPipeMessageQueueReaderImpl::hasNewDiscoveredQueue"));
    // Both are needed, a connection to hand over and a message that has come in.
    // countReceivedMessages() locks the mutex a second time, which works because it is nested.
    return !acceptedConnections_.empty() && countReceivedMessages() > 0;
}

std::unique_ptr<MessageQueue> SocketPipeMessageQueueReaderImpl::makeDiscoveredQueue(Handover& handover) {
    return std::unique_ptr<MessageQueue>(new SocketPipeMessageQueueReaderImpl(handover));
}

// Moves the first connection with the whole ring and the unframed bytes into a new queue. This
// queue gives up its buffer and the descriptor only after the new queue exists, so it still holds
// the client if building fails.
std::unique_ptr<MessageQueue> SocketPipeMessageQueueReaderImpl::handOverOldest(int32_t peerPid,
                                                                               const char* missingText) {
    if (acceptedConnections_.empty()) throwInternal(missingText);
    util::ScopedLock lock(requireMutex("SocketPipeMessageQueueReaderImpl::getNewDiscoveredQueue"));
    int accepted = acceptedConnections_.front();
    // The pid reported for the socket replaces the caller's when it is positive: with 700 passed
    // in and 812 behind the socket, the new queue gets 812. parseHeader() later compares senders
    // with it.
    pid_t credentialPid = 0;
    // The frames of the new queue are tied to the process behind the socket.
    if (peerIsTrusted(accepted, trustedOwner_, credentialPid) && credentialPid > 0) peerPid = credentialPid;
    std::vector<uint8_t> unframed;
    uint64_t unframedCount = getBytesReceivedSoFar();
    Handover handover{fd_,  accepted,   takeReceivedMessages(),  socketName_, peerPid, pool_,
                      log_, debugFlag_, getSendBufferCapacity(), nullptr,     0,       trustedOwner_};
    if (unframedCount > 0) {
        // The handover carries just a pointer to these bytes, so the vector is declared outside
        // this block and lives until the function returns.
        unframed = copyUnframedBytes();
        handover.unframedBytes = unframed.data();
        handover.unframedCount = unframed.size();
    }
    std::unique_ptr<MessageQueue> queue;
    try {
        queue = makeDiscoveredQueue(handover);
    } catch (...) {
        // The ring was taken out when the handover was filled; without this step a failure would
        // leave this queue with an empty one.
        adoptReceivedMessages(std::move(handover.receivedMessages));
        throw;
    }
    if (unframedCount > 0) {
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << "Some bytes in buffer in SocketPipeMessageQueueReaderImpl::getNewDiscoveredQueue " << getQueueName()
                << ", bytes:" << unframedCount;
        }
        clearReceiveBuffer();
    }
    // Dropped from the list without a close, because the new queue now owns the descriptor.
    acceptedConnections_.erase(acceptedConnections_.begin());
    return queue;
}

std::unique_ptr<MessageQueue> SocketPipeMessageQueueReaderImpl::getNewDiscoveredQueue(int32_t peerPid) {
    return handOverOldest(peerPid,
                          "Missing accepted connection in SocketPipeMessageQueueReaderImpl::getNewDiscoveredQueue");
}

int SocketPipeMessageQueueReaderImpl::getAcceptedConnection() {
    return acceptedConnections_.empty() ? -1 : acceptedConnections_.front();
}

// The descriptor belongs to this queue from now on: disconnect() and the destructor close it.
void SocketPipeMessageQueueReaderImpl::addAcceptedConnection(int descriptor) {
    acceptedConnections_.push_back(descriptor);
}

// Closes a descriptor only if it is in the list, so a number that this queue does not own, or has
// closed before, is left alone.
void SocketPipeMessageQueueReaderImpl::forceCloseAcceptedConnection(int descriptor) {
    if (gatedLineAdmits(util::Log::LOG_INFO)) {
        util::LogStream(log_, util::Log::LOG_INFO)
            << "SocketPipeMessageQueueReaderImpl::forceCloseAcceptedConnection, fd:" << descriptor;
    }
    auto found = std::find(acceptedConnections_.begin(), acceptedConnections_.end(), descriptor);
    if (found == acceptedConnections_.end()) return;
    ::close(descriptor);
    acceptedConnections_.erase(found);
}

void SocketPipeMessageQueueReaderImpl::closeAcceptedConnections() {
    while (!acceptedConnections_.empty()) {
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << "SocketPipeMessageQueueReaderImpl::disconnect, closing accepted connection:"
                << acceptedConnections_.front() << " for socket:" << fd_;
        }
        ::close(acceptedConnections_.front());
        acceptedConnections_.erase(acceptedConnections_.begin());
    }
}

// Clients are closed in either case, the listener only by its owner. Setting fd_ to -1 makes a
// second call, such as the destructor's after an explicit one, do nothing more.
void SocketPipeMessageQueueReaderImpl::disconnect() {
    closeAcceptedConnections();
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SocketPipeMessageQueueReaderImpl::disconnect, _fd:" << fd_
            << " _closeFileDescriptorOnExit: " << (closeFileDescriptorOnExit_ ? 1 : 0);
    }
    if (fd_ != -1 && closeFileDescriptorOnExit_) {
        ::close(fd_);
        fd_ = -1;
        // The owner also removes the path, since closing a Unix domain socket leaves its file in
        // place.
        removeSocketFile(socketPath_);
    }
}

uint64_t SocketPipeMessageQueueReaderImpl::getTotalMemoryUsage() {
    uint64_t total = ReceivingBufferQueue::getTotalMemoryUsage();
    util::ScopedLock lock(requireMutex("SocketPipeMessageQueueReaderImpl::getTotalMemoryUsage"));
    // Counts 4 bytes per connection, so 12 for three, and takes the strings by capacity, the space
    // they reserve, not by length.
    return total + 4 * acceptedConnections_.size() + socketName_.capacity() + socketPath_.capacity() + 211;
}

}  // namespace mqcomm
