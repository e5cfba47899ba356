// A worker's connection to the companion's socket: connects to the abstract
// name and writes frames (a 4-byte length, then the payload). A write that
// fails or stops short closes the connection, so that the next connection
// starts at a frame boundary. Owned by the socket sender; used on the thread
// that flushes the worker's queue only.
#pragma once

#include <cstdint>
#include <string>

#include "util/OccurrenceThrottle.h"

namespace util {
class Log;
}

namespace agent {
namespace multiprocess {

class IMultiProcessHandler;

class ClientSocket {
public:
    // Throws util::AssertionErrorException "logger!=0" for a null log.
    // handler: for the debug lines; may be null.
    ClientSocket(util::Log* log, IMultiProcessHandler* handler);
    ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // Opens a new connection (closing one still open); false when the socket
    // cannot be made or the companion does not listen.
    [[nodiscard]] bool connect(const std::string& name);
    // The length header and the data; false (and the connection closed) when
    // not all of it went out.
    [[nodiscard]] bool writeMessage(const void* data, std::uint32_t length);
    void close();
    bool isOpen() const { return fd_ >= 0; }

private:
    [[nodiscard]] bool writeAll(const void* data, std::size_t length);
    // True when a connect or write failure may be logged now.
    bool mayLogFailure();

    util::Log* log_;
    IMultiProcessHandler* handler_;
    int fd_;
    // One throttle for connect and write failures: nothing in the first
    // 5 s, then at most one line per 10 minutes.
    util::OccurrenceThrottle failureThrottle_;
};

}  // namespace multiprocess
}  // namespace agent
