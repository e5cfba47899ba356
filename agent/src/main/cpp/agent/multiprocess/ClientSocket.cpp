#include "agent/multiprocess/ClientSocket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/multiprocess/AbstractSocketAddress.h"
#include "agent/multiprocess/IMultiProcessHandler.h"
#include "util/AssertionErrorException.h"
#include "util/Log.h"
#include "util/Preconditions.h"

namespace agent {
namespace multiprocess {

namespace {

constexpr time_t SEND_TIMEOUT_SECONDS = 5;
constexpr std::int64_t FIRST_FAILURE_GRACE_MILLIS = 5000;
constexpr std::int64_t FAILURE_LOG_INTERVAL_MILLIS = 600000;
}  // namespace

ClientSocket::ClientSocket(util::Log* log, IMultiProcessHandler* handler)
    : log_(log), handler_(handler), fd_(-1), failureThrottle_(FIRST_FAILURE_GRACE_MILLIS, false) {
    if (log == nullptr) util::detail::throwAssertionError("logger!=0", __PRETTY_FUNCTION__, __FILE__, __LINE__);
}

ClientSocket::~ClientSocket() { close(); }

void ClientSocket::close() {
    if (fd_ >= 0) static_cast<void>(::close(fd_));
    fd_ = -1;
}

bool ClientSocket::mayLogFailure() {
    if (!failureThrottle_.check(false)) return false;
    failureThrottle_.setIntervalMillis(FAILURE_LOG_INTERVAL_MILLIS);
    return true;
}

bool ClientSocket::connect(const std::string& name) {
    close();
    // Close-on-exec: a worker that execs another program leaves no connection behind.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "Worker connection creation failed with: %s", std::strerror(errno));
        return false;
    }
    const sockaddr_un address = makeAbstractAddress(name);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), ABSTRACT_ADDRESS_LENGTH) != 0) {
        const int error = errno;
        if (mayLogFailure()) {
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING, "Worker connecting to Companion failed with: %s",
                          std::strerror(error));
        }
        close();
        return false;
    }
    // A companion that stops reading must not hold the worker's sending thread
    // (and with it the host's shutdown): a timed-out send closes the connection
    // and the next flush reconnects.
    const timeval sendTimeout{SEND_TIMEOUT_SECONDS, 0};
    static_cast<void>(::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout)));
    if (handler_ != nullptr && handler_->isCommunicationLogged()) {
        KESTROVA_LOGF(log_, util::Log::LOG_DEBUG, "ClientSocket: socket(%d) successfully initialized. %s", fd_,
                      handler_->processTypeText().c_str());
    }
    return true;
}

bool ClientSocket::writeAll(const void* data, std::size_t length) {
    const char* bytes = static_cast<const char*>(data);
    std::size_t written = 0;
    while (written < length) {
        // MSG_NOSIGNAL: a companion that went away must not kill the host with SIGPIPE.
        const ssize_t count = ::send(fd_, bytes + written, length - written, MSG_NOSIGNAL);
        if (count < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            if (mayLogFailure()) {
                KESTROVA_LOGF(log_, util::Log::LOG_WARNING,
                              "Worker writing to Companion via socket(%d) failed with: %s", fd_, std::strerror(error));
            }
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

bool ClientSocket::writeMessage(const void* data, std::uint32_t length) {
    if (fd_ < 0) return false;
    // A frame cut after its header would shift every later frame: the
    // connection goes, and the next one starts with the whole frame again.
    if (!writeAll(&length, sizeof(length)) || !writeAll(data, length)) {
        close();
        return false;
    }
    if (handler_ != nullptr && handler_->isCommunicationLogged()) {
        KESTROVA_LOGF(log_, util::Log::LOG_DEBUG,
                      "ClientSocket: socket(%d) successfully written length-header + %u bytes. %s", fd_,
                      static_cast<unsigned>(length), handler_->processTypeText().c_str());
    }
    return true;
}

}  // namespace multiprocess
}  // namespace agent
