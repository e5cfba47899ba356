/*
 * Sends the bytes of a local message queue to a Unix stream socket with POSIX asynchronous writes,
 * one at a time, and reconnects when the connection breaks or a write takes too long.
 * sendRawMessage() starts a write in current_; if it is still running,
 * checkPreviousOperationResult() polls it later and collects its result. Neither resends a failed
 * piece; that is left to the caller. reconnect() passes through disconnect(), which closes the
 * descriptor once the write has settled, or else parks block, bytes and descriptor together in
 * stuckWrites_, from where recoverStuckAIOControlBlocks() frees them later.
 */
#include "mqcomm/SocketPipeMessageQueueWriterImpl.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mqcomm/MQException.h"
#include "mqcomm/QueueSupport.h"
#include "util/Log.h"
#include "util/Mutex.h"
#include "util/ScopedLock.h"
#include "util/Sleep.h"

namespace mqcomm {

namespace {

// Splits the limit into whole seconds and microseconds: 1500 ms becomes tv_sec 1 and tv_usec
// 500000. Zero in both fields removes the limit, which connectDescriptor() relies on after
// connecting. A failed setsockopt is ignored, so the previous limit then stays in force.
void setSendTimeout(int descriptor, int milliseconds) {
    timeval timeout;
    timeout.tv_sec = milliseconds / 1000;
    timeout.tv_usec = (milliseconds % 1000) * 1000;
    (void)setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

}  // namespace

SocketPipeMessageQueueWriterImpl::SocketPipeMessageQueueWriterImpl(const std::string& queueName, int32_t pid,
                                                                   apr_pool_t* pool, util::Log* log,
                                                                   util::FlagRegistry::BoolHandle debugFlag,
                                                                   uint64_t capacity, util::IClockProvider* clock)
    : ReceivingBufferQueue(queueName, pid, pool, log, std::move(debugFlag), capacity, nullptr, 0, clock),
      fd_(-1),
      current_(new Write()),
      socketPath_(mqcomm::getSocketPath(queueName)),
      connected_(false),
      reconnected_(false),
      connections_(0) {
    std::memset(&current_->block, 0, sizeof current_->block);
}

SocketPipeMessageQueueWriterImpl::~SocketPipeMessageQueueWriterImpl() {
    // disconnect() has to come before the recovery below, because it may itself move a running
    // write into stuckWrites_.
    try {
        disconnect();
    } catch (...) {
        // logging only; the socket is closed whatever happens
    }
    // With a maximum of 0 each parked write is polled once, and those that have settled are freed
    // and their descriptors closed. What remains afterwards is still running.
    recoverStuckAIOControlBlocks(0);
    // A write that still runs keeps its block and bytes for the life of the
    // process: the C library may still complete it.
    for (std::unique_ptr<Write>& write : stuckWrites_) (void)write.release();
}

// Both conditions must hold, so an INFO line on this gate also needs shouldLogWarning(). It covers
// lines that can repeat with each retry, such as a failed connect.
bool SocketPipeMessageQueueWriterImpl::gatedLineAdmits(int level) { return shouldLogWarning() && logAdmits(level); }

struct aiocb* SocketPipeMessageQueueWriterImpl::getCurrentAiocb() {
    if (!current_) {
        throwInternal("Missing _currentAiocbp in SocketPipeMessageQueueWriterImpl::getCurrentAiocb");
    }
    return &current_->block;
}

// Asks the kernel for the thread id by system call; the debug lines of sendRawMessage() and
// disconnect() print it.
int32_t SocketPipeMessageQueueWriterImpl::getCurrentThreadId() { return static_cast<int32_t>(syscall(SYS_gettid)); }

// Clears the control block in place, so it must not be called while a write runs: the C library
// still uses that block until the write completes.
void SocketPipeMessageQueueWriterImpl::create() { std::memset(getCurrentAiocb(), 0, sizeof(struct aiocb)); }

// Opens a new socket and tries once to connect it. Only a failure to create the socket throws. A
// refused or untrusted connection is logged and leaves fd_ open with connected_ false, and the
// next sendRawMessage() then reconnects, which closes that descriptor first.
void SocketPipeMessageQueueWriterImpl::connect() {
    if (fd_ != -1) {
        if (logAdmits(util::Log::LOG_WARNING)) {
            util::LogStream(log_, util::Log::LOG_WARNING)
                << "SocketPipeMessageQueueWriterImpl::connect detected already existing _fd:" << fd_;
        }
        // Only reached when no write is in flight on it.
        ::close(fd_);
        fd_ = -1;
    }
    // Cleared before anything can fail, so that an exception from here on leaves the writer marked
    // as disconnected.
    connected_ = false;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ == -1) {
        throw MQException(MQException::CANNOT_CONNECT,
                          "Socket error in SocketPipeMessageQueueWriterImpl::connect " + formatErrno(), socketPath_);
    }
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SocketPipeMessageQueueWriterImpl::connect created new file descriptor:" << fd_;
    }
    int error = connectDescriptor();
    if (error != 0) {
        logConnectFailure(error);
    } else {
        // The elapsed time must be read before clearConnectAttemptStart() resets its start. A
        // connection made within the first second gives 0 and logs nothing; one made after 12
        // seconds logs the 12.
        uint64_t seconds = getSecondsSinceFirstConnectAttempt();
        if (seconds > 0 && logAdmits(util::Log::LOG_INFO)) {
            util::LogStream(log_, util::Log::LOG_INFO) << "Successfully connected to domain socket " << socketPath_
                                                       << " after trying for " << seconds << " seconds";
        }
        clearConnectAttemptStart();
        connected_ = true;
        ++connections_;
    }
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG) << "SocketPipeMessageQueueWriterImpl::connect finished, fd:" << fd_;
    }
}

// Connects fd_ and checks both ends of the path: the socket's directory before connecting and the
// peer process after it. Returns 0 on success, otherwise the errno value of the step that failed,
// for connect() to log.
int SocketPipeMessageQueueWriterImpl::connectDescriptor() {
    sockaddr_un address;
    uid_t owner = 0;
    if (!makeSocketAddress(socketPath_, address) || !trustedSocketDirectoryOwner(socketPath_, owner)) return errno;
    struct stat status;
    // lstat does not follow a symbolic link, so a link at the socket path is reported as ENOTSOCK
    // even when it points to a real socket.
    if (lstat(socketPath_.c_str(), &status) != 0) return errno;
    if (!S_ISSOCK(status.st_mode)) return ENOTSOCK;
    // A blocking connect waits at most this long for a full backlog; writes
    // then block without a limit again (the asynchronous write is polled).
    setSendTimeout(fd_, connectTimeoutMs);
    int result = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Saved at once, since the setsockopt call on the next line may overwrite errno.
    int error = result == 0 ? 0 : errno;
    setSendTimeout(fd_, 0);
    if (error != 0) return error;
    pid_t peer = 0;
    if (!peerIsTrusted(fd_, owner, peer)) {
        // Taken before shutdown, which can change errno itself.
        error = errno;
        // Nothing may reach an untrusted peer; the descriptor stays held.
        ::shutdown(fd_, SHUT_RDWR);
        return error;
    }
    return 0;
}

void SocketPipeMessageQueueWriterImpl::logConnectFailure(int error) {
    if (gatedLineAdmits(util::Log::LOG_INFO)) {
        util::LogStream(log_, util::Log::LOG_INFO)
            << "Could not connect to domain socket:" << socketPath_ << " for " << getSecondsSinceFirstConnectAttempt()
            << " seconds, "
            << "fd:" << fd_ << ", in SocketPipeMessageQueueWriterImpl::connect, " << formatErrorCode(error);
    }
}

void SocketPipeMessageQueueWriterImpl::reconnect() {
    disconnect();
    connect();
}

void SocketPipeMessageQueueWriterImpl::logBrokenConnection(const char* where, int status) {
    if (gatedLineAdmits(util::Log::LOG_INFO)) {
        util::LogStream(log_, util::Log::LOG_INFO)
            << "Detected broken connection in SocketPipeMessageQueueWriterImpl::" << where
            << " (maybe OS Agent was shut down ?), trying to reconnect, _fd:" << fd_ << " " << formatErrorCode(status);
    }
}

// Starts one write. True with pendingIO set means it is still running and
// checkPreviousOperationResult() must collect it; true without pendingIO means it ended and
// bytesWritten tells how much went out, possibly less than length. False means this call reports
// nothing as sent. No earlier write may still be running, because its bytes and control block are
// reused here.
bool SocketPipeMessageQueueWriterImpl::sendRawMessage(const uint8_t* bytes, uint64_t length, bool& pendingIO,
                                                      uint64_t& bytesWritten) {
    bytesWritten = 0;
    if (!connected_) {
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << "SocketPipeMessageQueueWriterImpl::sendRawMessage detected disconnected socket";
        }
        // A new connection gets what the queue decides first.
        reconnect();
        pendingIO = false;
        return false;
    }
    // The write reads its buffer after this method has returned, so it gets a copy of its own that
    // lives as long as its control block, whatever the caller does with bytes.
    current_->bytes.assign(bytes, bytes + length);
    struct aiocb* block = getCurrentAiocb();
    prepareWriteBlock(*block, fd_, current_->bytes.data(), length);
    // Kept with the write because fd_ moves on to a new socket if this write gets stuck;
    // recoverStuckAIOControlBlocks() closes the old one through this field.
    current_->descriptor = fd_;
    int result = aio_write(block);
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SocketPipeMessageQueueWriterImpl::sendRawMessage aio_write called, thread id:" << getCurrentThreadId();
    }
    // The request was not queued, so there is no result to collect with aio_return.
    if (result != 0) {
        if (gatedLineAdmits(util::Log::LOG_WARNING)) {
            util::LogStream(log_, util::Log::LOG_WARNING)
                << "aio_write failed in SocketPipeMessageQueueWriterImpl::sendRawMessage, " << formatErrno();
        }
        pendingIO = false;
        return false;
    }
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SocketPipeMessageQueueWriterImpl::sendRawMessage bytes:" << length;
    }
    int status = aio_error(block);
    if (status == EINPROGRESS) {
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << "SocketPipeMessageQueueWriterImpl::sendRawMessage switching to pending I/O state, _fd:" << fd_;
        }
        pendingIO = true;
        setLastTimeIOWasPending();
        return true;
    }
    // aio_return may be called only once for a write and only after aio_error has stopped
    // reporting EINPROGRESS; it releases the request, which is why the status was read first.
    ssize_t count = aio_return(block);
    pendingIO = false;
    if (isBrokenConnection(status)) {
        logBrokenConnection("sendRawMessage", status);
        // The new connection gets what the queue decides, not this piece.
        reconnect();
        return false;
    }
    if (status == 0) {
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG) << "SocketPipeMessageQueueWriterImpl::sendRawMessage operation "
                                                           "completed without pending I/O, bytes written:"
                                                        << count;
        }
        // A short write still returns true: with 60 of 100 bytes accepted, bytesWritten is 60 and
        // the caller has to deal with the other 40. Only a complete piece counts as proof that a
        // reconnect worked.
        bytesWritten = count > 0 ? static_cast<uint64_t>(count) : 0;
        if (bytesWritten == length) reportSuccessfulReconnect();
        return true;
    }
    if (gatedLineAdmits(util::Log::LOG_WARNING)) {
        util::LogStream(log_, util::Log::LOG_WARNING)
            << "SocketPipeMessageQueueWriterImpl::sendRawMessage - unexpected completionStatus: "
            << formatErrorCode(status);
    }
    return false;
}

bool SocketPipeMessageQueueWriterImpl::waitForResultOfPreviousOperation(uint64_t timeoutMs) {
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SocketPipeMessageQueueWriterImpl::waitForResultOfPreviousOperation, fd:" << fd_
            << ", timeout:" << timeoutMs;
    }
    return waitForAioCompletion(getCurrentAiocb(), timeoutMs);
}

// Collects the write that sendRawMessage() left pending. True means exactly expectedBytes went
// out. False with pendingIO still set means the write runs on and the call must be repeated; false
// with pendingIO cleared means it is over without full success, and bytesWritten is above 0 only
// for a short write.
bool SocketPipeMessageQueueWriterImpl::checkPreviousOperationResult(uint64_t expectedBytes, bool& pendingIO,
                                                                    uint64_t& bytesWritten) {
    bytesWritten = 0;
    if (!pendingIO) {
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << "SocketPipeMessageQueueWriterImpl::checkPreviousOperationResult - I/O was not pending, fd:" << fd_;
        }
        return false;
    }
    struct aiocb* block = getCurrentAiocb();
    int status = aio_error(block);
    ssize_t count = 0;
    bool finished = false;
    if (status != EINPROGRESS) {
        count = aio_return(block);
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << "SocketPipeMessageQueueWriterImpl::checkPreviousOperationResult, completionStatus:" << status
                << ", bytesWritten:" << count;
        }
        finished = status == 0;
    }
    // Each settled status has been collected with aio_return exactly once; a
    // finished write is never polled again.
    for (int budget = 90; !finished;) {
        if (status == ECANCELED) {
            if (debugAdmits()) {
                util::LogStream(log_, util::Log::LOG_DEBUG) << "SocketPipeMessageQueueWriterImpl::"
                                                               "checkPreviousOperationResult previous operation "
                                                               "cancelled, _fd:"
                                                            << fd_;
            }
            pendingIO = false;
            return false;
        }
        if (isBrokenConnection(status)) {
            if (debugAdmits()) {
                util::LogStream(log_, util::Log::LOG_DEBUG)
                    << "Detected broken connection in SocketPipeMessageQueueWriterImpl::checkPreviousOperationResult "
                       "(maybe OS Agent was shut down ?), trying to reconnect, _fd:"
                    << fd_ << " completionStatus:" << formatErrorCode(status);
            }
            logBrokenConnection("checkPreviousOperationResult", status);
            // The write has finished: nothing of it runs on.
            pendingIO = false;
            // The base class is disconnected first, then reconnect() closes the old descriptor and
            // opens a new one.
            SendingBufferQueue::disconnect();
            reconnect();
            return false;
        }
        if (status != EINPROGRESS) {
            // Finished with another error: the write is over and its frame goes again.
            if (debugAdmits()) {
                util::LogStream(log_, util::Log::LOG_DEBUG)
                    << "Unexpected completionStatus:" << status
                    << " in SocketPipeMessageQueueWriterImpl::checkPreviousOperationResult";
            }
            pendingIO = false;
            return false;
        }
        if (--budget == 0) break;
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << "SocketPipeMessageQueueWriterImpl::checkPreviousOperationResult still waiting for asynchronous "
                   "operation to finish, fd:"
                << fd_ << " completionStatus:" << formatErrorCode(status);
        }
        waitBeforeNextCheck();
        status = aio_error(block);
        if (status != EINPROGRESS) {
            count = aio_return(block);
            if (debugAdmits()) {
                util::LogStream(log_, util::Log::LOG_DEBUG)
                    << "SocketPipeMessageQueueWriterImpl::checkPreviousOperationResult, completionStatus (while):"
                    << status << ", bytesWritten:" << count;
            }
            finished = status == 0;
        }
    }
    if (finished) {
        pendingIO = false;
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << "SocketPipeMessageQueueWriterImpl::checkPreviousOperationResult finished waiting for asynchronous "
                   "operation, aio_return:"
                << count << " fd:" << fd_;
        }
        // If 100 bytes were expected and 60 were written, bytesWritten becomes 60 and the result
        // is false, with pendingIO already cleared. A negative count is reported as 0.
        bytesWritten = count > 0 ? static_cast<uint64_t>(count) : 0;
        if (count > 0 && static_cast<uint64_t>(count) == expectedBytes) {
            reportSuccessfulReconnect();
            return true;
        }
        return false;
    }
    // Polling ran out while the write was still in progress. Until the timeout is reached
    // pendingIO stays set, so a later call resumes with the same control block.
    if (!pendingIOOperationTimeoutReached()) {
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << "SocketPipeMessageQueueWriterImpl::checkPreviousOperationResult previous operation still pending";
        }
        return false;
    }
    // Makes the next complete write log that sending works again; see reportSuccessfulReconnect().
    reconnected_ = true;
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SocketPipeMessageQueueWriterImpl::checkPreviousOperationResult failed waiting for asynchronous "
               "operation, fd:"
            << fd_ << " " << formatErrorCode(status);
    }
    // A write already being carried out usually cannot be cancelled, so the outcome is only
    // logged. The disconnect() within reconnect() polls the block again and copes with both cases.
    int cancelled = aio_cancel(fd_, block);
    if (cancelled != AIO_CANCELED && debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SocketPipeMessageQueueWriterImpl::checkPreviousOperationResult failed cancel asynchronous operation, "
               "fd:"
            << fd_ << " cancellationStatus:" << cancelled << " " << formatErrorCode(status);
    }
    // pendingIO is cleared only after this call, because disconnect() asks isPendingIO() whether
    // there is a write to collect or abandon. Without that step the block could be reused while
    // the write still runs.
    reconnect();
    pendingIO = false;
    return false;
}

// Logs once for each recovery: the flag is cleared even when the log level suppresses the line,
// and later writes return at the first check.
void SocketPipeMessageQueueWriterImpl::reportSuccessfulReconnect() {
    if (!reconnected_) return;
    reconnected_ = false;
    if (logAdmits(util::Log::LOG_INFO)) {
        util::LogStream(log_, util::Log::LOG_INFO)
            << "SocketPipeMessageQueueWriterImpl successfully reconnected and sent message using fd " << fd_
            << ", queue:" << getQueueName();
    }
}

// Ends a write that is still running when the connection is given up. If it settles within
// abandonWaitMs its result is collected and fd_ stays set for disconnect() to close; otherwise the
// write is parked and fd_ is given up.
void SocketPipeMessageQueueWriterImpl::abandonRunningWrite() {
    struct aiocb* block = getCurrentAiocb();
    // shutdown ends a write blocked in the kernel; close alone would not.
    ::shutdown(fd_, SHUT_RDWR);
    if (waitForAioCompletion(block, abandonWaitMs)) {
        // The status is read again rather than inferred from the wait, since aio_return must not
        // be called while the write is in progress.
        int status = aio_error(block);
        if (status != EINPROGRESS) {
            ssize_t count = aio_return(block);
            if (gatedLineAdmits(util::Log::LOG_INFO)) {
                util::LogStream(log_, util::Log::LOG_INFO)
                    << "SocketPipeMessageQueueWriterImpl::disconnect I/O after waiting, completionStatus:"
                    << formatErrorCode(status) << ", operation written:" << count << " bytes";
            }
            return;  // step 2 closes the descriptor
        }
    }
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG) << "Trying to recover from broken, unfinished I/O operation in "
                                                       "SocketPipeMessageQueueWriterImpl::disconnect";
    }
    switchToNextAiocb();
    // The descriptor stays open and now belongs to the parked write. Closing it here would let the
    // system give the same number to another file while the write still refers to it.
    fd_ = -1;
}

// Settles the pending write before closing its socket. It can be called repeatedly: with no
// pending write and fd_ at -1, only the state is reset.
void SocketPipeMessageQueueWriterImpl::disconnect() {
    if (isPendingIO()) {
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << "SocketPipeMessageQueueWriterImpl::disconnect - detected I/O operation with pending I/O, fd:" << fd_;
        }
        struct aiocb* block = getCurrentAiocb();
        int status = aio_error(block);
        if (status == EINPROGRESS) {
            abandonRunningWrite();
        } else {
            // The write has ended but nobody has collected it yet; aio_return does so and frees
            // the block for the next write.
            ssize_t count = aio_return(block);
            if (gatedLineAdmits(util::Log::LOG_INFO)) {
                util::LogStream(log_, util::Log::LOG_INFO)
                    << "SocketPipeMessageQueueWriterImpl::disconnect I/O, completionStatus:" << formatErrorCode(status)
                    << ", operation written:" << count << " bytes";
            }
        }
    }
    if (fd_ != -1) {
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << "SocketPipeMessageQueueWriterImpl::disconnect closing file descriptor:" << fd_
                << ", thread id:" << getCurrentThreadId();
        }
        ::close(fd_);
        fd_ = -1;
    }
    connected_ = false;
    SendingBufferQueue::disconnect();
}

// Parks the running write and installs an empty one. The C library holds the address of the
// control block, so the Write object itself stays where it is on the heap and only its owning
// pointer moves, even when the vector grows.
void SocketPipeMessageQueueWriterImpl::switchToNextAiocb() {
    std::unique_ptr<Write> next(new Write());
    std::memset(&next->block, 0, sizeof next->block);
    stuckWrites_.push_back(std::move(current_));
    current_ = std::move(next);
    if (debugAdmits()) {
        util::LogStream(log_, util::Log::LOG_DEBUG)
            << "SocketPipeMessageQueueWriterImpl::switchToNextAiocb skipping stuck socket descriptor:"
            << stuckWrites_.back()->descriptor << ", currently allocated fd:" << stuckWrites_.size();
    }
    recoverStuckAIOControlBlocks(stuckWritesKept);
}

// Frees settled writes, oldest first, until no more than maximum remain. Running writes are
// skipped, so the list can stay longer than maximum. With four parked, a maximum of 2 and only the
// first still running, the second and third are freed, and the first and fourth remain.
void SocketPipeMessageQueueWriterImpl::recoverStuckAIOControlBlocks(uint64_t maximum) {
    for (size_t index = 0; stuckWrites_.size() > maximum && index < stuckWrites_.size();) {
        if (debugAdmits()) {
            util::LogStream(log_, util::Log::LOG_DEBUG)
                << "Recovering stuck AIO control blocks, size:" << stuckWrites_.size();
        }
        Write& write = *stuckWrites_[index];
        int status = aio_error(&write.block);
        if (status == EINPROGRESS) {
            ++index;
            continue;
        }
        ssize_t count = aio_return(&write.block);
        if (logAdmits(util::Log::LOG_INFO)) {
            util::LogStream(log_, util::Log::LOG_INFO)
                << "SocketPipeMessageQueueWriterImpl::recoverStuckAIOControlBlocks - recovered stuck AIO struct, bytes "
                   "written:"
                << count << " completionStatus:" << formatErrorCode(status);
        }
        // The parked write was the last user of this descriptor, so it is closed only now that the
        // write has settled.
        if (write.descriptor != -1) ::close(write.descriptor);
        // Erasing moves the next entry to this index, so index is not advanced; write no longer
        // refers to a valid object after this.
        stuckWrites_.erase(stuckWrites_.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

// This end only sends, so a call to read from the socket is reported as an internal error.
void SocketPipeMessageQueueWriterImpl::readFromSocketPipeWithoutReceiverThread() {
    throwInternal("Invalid call to SocketPipeMessageQueueWriterImpl::readFromSocketPipeWithoutReceiverThread ");
}

uint64_t SocketPipeMessageQueueWriterImpl::getTotalMemoryUsage() {
    uint64_t total = ReceivingBufferQueue::getTotalMemoryUsage();
    util::ScopedLock lock(requireMutex("SocketPipeMessageQueueWriterImpl::getTotalMemoryUsage"));
    // Adds fixed amounts for the object and each control block to the real capacities. With a
    // current write and two parked ones the fixed part is 94 + 168 + 336 = 598 bytes; the buffers
    // of parked writes are added in the loop below.
    total += 94 + (current_ ? 168 : 0) + 168 * stuckWrites_.size() + socketPath_.capacity() +
             stuckWrites_.capacity() * sizeof(stuckWrites_[0]);
    for (const std::unique_ptr<Write>& write : stuckWrites_) total += write->bytes.capacity();
    return total;
}

}  // namespace mqcomm
