/*
 * Blocking socket I/O in which a call interrupted by a signal is retried, not reported as an
 * error.
 */
#include "testserver/Connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testserver {

PlainConnection::~PlainConnection() { ::close(socket_); }

ssize_t PlainConnection::read(void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::recv(socket_, buffer, size, 0);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

bool PlainConnection::writeAll(const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would by
        // default end the whole process.
        const ssize_t sent = ::send(socket_, at, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // send may take only part of the data, so the loop continues behind it.
        at += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Leaves the descriptor open; only the destructor closes it, so its number cannot be reused
// meanwhile.
void PlainConnection::shutdown() { ::shutdown(socket_, SHUT_RDWR); }

}  // namespace testserver
