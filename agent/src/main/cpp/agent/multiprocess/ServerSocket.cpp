/*
 * Serves a listening Unix socket and its accepted connections from one poll set. Each
 * acceptConnections call takes back the caller's old frame buffers, polls, and walks pollFds_: the
 * wake-up entry is drained, the listening entry takes in new peers, and a ready connection gets
 * one turn in readFromSock. A partly read frame waits in the connection's FrameReader in
 * connections_ until later calls complete it. pollFds_ and connections_ must agree between calls,
 * so accepting adds a connection to both and closeConnection removes it from both.
 */
#include "agent/multiprocess/ServerSocket.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "agent/multiprocess/AbstractSocketAddress.h"
#include "agent/multiprocess/IMultiProcessHandler.h"
#include "util/Log.h"

namespace agent {
namespace multiprocess {

namespace {
// Length of the kernel's queue of connections not yet accepted; it does not limit how many stay
// open.
constexpr int LISTEN_BACKLOG = 4;
// 600000 ms, that is 10 minutes, handed to the throttle that admitPeer asks before it logs a
// refusal.
constexpr std::int64_t REFUSED_PEER_LOG_INTERVAL_MILLIS = 600000;
// Recycled payload buffers kept for reuse; larger ones are freed.
constexpr std::size_t KEPT_BUFFERS = 32;
// 1 << 20 is 1 MiB, so the 32 buffers at rest in freeBuffers_ hold at most 32 MiB together.
constexpr std::size_t KEPT_BUFFER_CAPACITY = 1 << 20;
}  // namespace

ServerSocket::ServerSocket(util::Log* log, IMultiProcessHandler* handler, std::uint32_t maxPayload)
    : log_(log),
      handler_(handler),
      maxPayload_(maxPayload),
      listenFd_(-1),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      refusedPeerThrottle_(REFUSED_PEER_LOG_INTERVAL_MILLIS, true) {
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    // The wake-up entry has to stay at index 0, because create inserts the listening socket right
    // behind it.
    pollFds_.push_back(pollfd{wakeFd_, POLLIN, 0});
}

// close deals with the listening socket only, so the accepted descriptors, which are the keys of
// connections_, are closed here. No thread may call wake any more: it would write to a closed
// descriptor.
ServerSocket::~ServerSocket() {
    close();
    for (const auto& connection : connections_) static_cast<void>(::close(connection.first));
    static_cast<void>(::close(wakeFd_));
}

// A null handler is allowed and means no debug logging.
bool ServerSocket::debugLogged() const { return handler_ != nullptr && handler_->isCommunicationLogged(); }

// Works on a local descriptor and sets listenFd_ only after listen succeeded, so a failed attempt
// closes its socket and leaves the object as it was.
bool ServerSocket::create(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "ServerSocket: creating socket() failed: %s", std::strerror(errno));
        return false;
    }
    // acceptPending accepts until the kernel reports EAGAIN; on a blocking socket it would hang
    // there once the queue is empty.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "ServerSocket: fcntl() failed: %s", std::strerror(errno));
        static_cast<void>(::close(fd));
        return false;
    }
    const sockaddr_un address = makeAbstractAddress(name);
    // For an abstract name the length passed to bind is part of the name, so the connecting side
    // must use the same length to reach this socket.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), ABSTRACT_ADDRESS_LENGTH) != 0) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "ServerSocket: bind() socket(%d) failed: %s", fd,
                      std::strerror(errno));
        static_cast<void>(::close(fd));
        return false;
    }
    if (::listen(fd, LISTEN_BACKLOG) != 0) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "ServerSocket: listen() socket(%d) failed: %s", fd,
                      std::strerror(errno));
        static_cast<void>(::close(fd));
        return false;
    }
    listenFd_ = fd;
    pollFds_.insert(pollFds_.begin() + 1, pollfd{fd, POLLIN, 0});
    if (debugLogged()) KESTROVA_LOGF(log_, util::Log::LOG_DEBUG, "ServerSocket: socket(%d) successful created.", fd);
    return true;
}

// Does nothing without a listening socket, so it may be called repeatedly. The poll entry goes
// before the descriptor is closed; a closed descriptor left in the set would make every poll
// return at once with POLLNVAL.
void ServerSocket::close() {
    if (listenFd_ < 0) return;
    for (auto entry = pollFds_.begin(); entry != pollFds_.end(); ++entry) {
        if (entry->fd == listenFd_) {
            pollFds_.erase(entry);
            break;
        }
    }
    static_cast<void>(::close(listenFd_));
    listenFd_ = -1;
}

// The eventfd keeps its count until it is read, so a wake sent before the poll begins still ends
// that poll, and several wakes in a row merge into one.
void ServerSocket::wake() {
    const std::uint64_t one = 1;
    static_cast<void>(::write(wakeFd_, &one, sizeof(one)));
}

void ServerSocket::acceptConnections(int timeoutMillis, std::vector<std::vector<apr_byte_t>>& frames) {
    // Moves the caller's buffers to the free list, where reader.advance gets them. With an empty
    // list and 40 small frames, 32 are kept and the clear below frees the other 8.
    for (auto& frame : frames) {
        if (freeBuffers_.size() < KEPT_BUFFERS && frame.capacity() <= KEPT_BUFFER_CAPACITY) {
            freeBuffers_.push_back(std::move(frame));
        }
    }
    frames.clear();
    const int ready = ::poll(pollFds_.data(), pollFds_.size(), timeoutMillis);
    if (ready < 0) {
        // A signal that interrupts the poll is no error; the caller just gets no frames this time.
        if (errno != EINTR) {
            KESTROVA_LOGF(log_, util::Log::LOG_INFO, "ServerSocket: poll() failed: %s", std::strerror(errno));
        }
        return;
    }
    if (ready == 0) return;
    // New connections are collected apart from pollFds_: growing that vector inside the loop could
    // reallocate it and leave the entry reference dangling.
    std::vector<pollfd> accepted;
    std::size_t index = 0;
    while (index < pollFds_.size()) {
        pollfd& entry = pollFds_[index];
        // Any event counts, not just POLLIN: after a hang-up or an error the read in readFromSock
        // meets the end or the error, and the connection is closed.
        const short events = entry.revents;
        entry.revents = 0;
        if (events == 0) {
            ++index;
        } else if (entry.fd == wakeFd_) {
            std::uint64_t count = 0;
            // Reading sets the count back to zero; otherwise the following polls would return at
            // once.
            static_cast<void>(::read(wakeFd_, &count, sizeof(count)));
            ++index;
        } else if (entry.fd == listenFd_) {
            acceptPending(accepted);
            ++index;
        } else if (readFromSock(entry.fd, frames)) {
            ++index;
        } else {
            // The entry that moves into this place is looked at next.
            closeConnection(index);
        }
    }
    // These connections have not been polled yet; their first read comes with the next call.
    pollFds_.insert(pollFds_.end(), accepted.begin(), accepted.end());
}

// Takes in all waiting peers in one go and ends when accept4 reports an empty queue or another
// error. Refused peers are closed at once and never reach connections_.
void ServerSocket::acceptPending(std::vector<pollfd>& accepted) {
    while (true) {
        // On Linux an accepted socket does not inherit O_NONBLOCK from the listening one, so it is
        // requested here; a blocking read on one connection would hold up the others.
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "ServerSocket: accept() failed: %s", std::strerror(errno));
            }
            return;
        }
        if (!admitPeer(fd)) {
            static_cast<void>(::close(fd));
            continue;
        }
        // The count includes the wake-up and listening entries, so the very first connection is
        // logged with count 2.
        if (debugLogged()) {
            KESTROVA_LOGF(log_, util::Log::LOG_DEBUG, "ServerSocket: accept connection socket(%d) count(%lu)", fd,
                          static_cast<unsigned long>(pollFds_.size() + accepted.size()));
        }
        // The kernel reuses descriptor numbers, so each connection starts with a fresh reader
        // rather than one holding part of an earlier frame.
        connections_[fd] = FrameReader();
        accepted.push_back(pollfd{fd, POLLIN, 0});
    }
}

bool ServerSocket::admitPeer(int fd) {
    // Anyone on the host may connect to an abstract name: only the
    // cluster's own user (or root) may hand the companion commands.
    ucred credentials;
    socklen_t length = sizeof(credentials);
    // The kernel supplies the credentials recorded when the peer connected, so nothing has to be
    // read from the connection. If they cannot be fetched the peer is refused and logged with pid
    // -1.
    const bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0;
    const uid_t ownUser = ::geteuid();
    if (known && (credentials.uid == ownUser || credentials.uid == 0)) return true;
    if (refusedPeerThrottle_.check(false)) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING,
                      "ServerSocket: closed connection of pid %d user %u: only user %u may connect %s",
                      known ? static_cast<int>(credentials.pid) : -1,
                      known ? static_cast<unsigned>(credentials.uid) : 0U, static_cast<unsigned>(ownUser),
                      refusedPeerThrottle_.getOccurrenceNote().c_str());
    }
    return false;
}

// Erasing moves the later entries down by one, so the caller must not advance its index
// afterwards.
void ServerSocket::closeConnection(std::size_t index) {
    const int fd = pollFds_[index].fd;
    if (debugLogged()) {
        KESTROVA_LOGF(log_, util::Log::LOG_DEBUG, "ServerSocket: Closing socket(%ld) count(%lu)", static_cast<long>(fd),
                      static_cast<unsigned long>(pollFds_.size()));
    }
    static_cast<void>(::close(fd));
    connections_.erase(fd);
    pollFds_.erase(pollFds_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool ServerSocket::readFromSock(int fd, std::vector<std::vector<apr_byte_t>>& frames) {
    try {
        FrameReader& reader = connections_[fd];
        // One step of the header and one of the payload per call: every
        // connection gets its turn; poll reports what is left at once.
        for (int step = 0; step < 2; ++step) {
            // Noted before the read, because advance can complete the header and change the
            // answer.
            const bool header = !reader.headerComplete();
            const ssize_t count = ::read(fd, reader.space(), reader.spaceLength());
            if (count < 0) {
                // Nothing to read right now or an interrupted read: the connection stays and the
                // next poll reports it again.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
                if (header) {
                    KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "ServerSocket: read() failed on socket(%d) %i %s", fd,
                                  static_cast<int>(count), std::strerror(errno));
                } else {
                    KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "ServerSocket: read() failed on socket(%d) %s", fd,
                                  std::strerror(errno));
                }
                return false;
            }
            // The peer closed its end; that is a normal end and is not logged.
            if (count == 0) return false;
            const FrameReader::Step result =
                reader.advance(static_cast<std::size_t>(count), maxPayload_, frames, &freeBuffers_);
            if (result == FrameReader::Step::EMPTY_FRAME) return false;
            const std::uint32_t length = reader.getExpectedLength();
            if (result == FrameReader::Step::TOO_LARGE) {
                KESTROVA_LOGF(
                    log_, util::Log::LOG_WARNING,
                    "ServerSocket: readFromSock(%d) Cmd has size=%u exceeding the limit=%u; closing the connection", fd,
                    static_cast<unsigned>(length), static_cast<unsigned>(maxPayload_));
                return false;
            }
            // Only a header completed in this very step goes on to the second read. If header and
            // payload of a 100-byte message are both waiting, the first read finishes the header
            // and the second starts on the payload in the same call.
            if (!header || !reader.headerComplete()) return true;
            if (length > WARNING_PAYLOAD_BYTES) {
                KESTROVA_LOGF(log_, util::Log::LOG_WARNING,
                              "ServerSocket: readFromSock(%d) Cmd has size=%u exceeding warning threshold=%u", fd,
                              static_cast<unsigned>(length), static_cast<unsigned>(WARNING_PAYLOAD_BYTES));
            }
            if (debugLogged()) {
                KESTROVA_LOGF(log_, util::Log::LOG_DEBUG,
                              "ServerSocket: readFromSock(): Start to read msg with %u bytes from socket(%d)",
                              static_cast<unsigned>(length), fd);
            }
        }
        return true;
    } catch (const std::exception& error) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "ServerSocket: readFromSock(%d) failed with an exception: %s", fd,
                      error.what());
        return false;
    }
}

}  // namespace multiprocess
}  // namespace agent
