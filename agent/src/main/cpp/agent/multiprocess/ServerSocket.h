// The companion's end of the cluster socket: one non-blocking listening
// socket on the abstract name and the accepted worker connections, all
// served by one poll; reads length-prefixed frames from each connection and
// hands complete payloads out. Connections of another user are closed
// unread; a frame longer than the payload limit closes its connection
// before anything is allocated. Owned by the companion receiver; used on
// its thread only (wake may be called from any thread).
#pragma once

#include <apr.h>
#include <poll.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent/multiprocess/FrameReader.h"
#include "util/OccurrenceThrottle.h"

namespace util {
class Log;
}

namespace agent {
namespace multiprocess {

class IMultiProcessHandler;

class ServerSocket {
public:
    // Payloads above this size are logged, still read.
    static constexpr std::uint32_t WARNING_PAYLOAD_BYTES = 16777216;

    // maxPayload: the longest payload read; a longer frame closes its connection.
    // Throws std::system_error when the wake-up descriptor cannot be made.
    ServerSocket(util::Log* log, IMultiProcessHandler* handler, std::uint32_t maxPayload);
    // Closes the listening socket and every connection.
    ~ServerSocket();
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    // Listens on the abstract name; false (with a warning) when it cannot.
    [[nodiscard]] bool create(const std::string& name);
    // Recycles the previous frames, polls up to timeoutMillis, accepts new
    // connections and reads one step from each ready one. Complete payloads
    // are appended to frames; they stay valid until the next call.
    void acceptConnections(int timeoutMillis, std::vector<std::vector<apr_byte_t>>& frames);
    // Ends a poll in progress early; any thread.
    void wake();
    // Closes the listening socket; connections stay.
    void close();

    void setMaxPayload(std::uint32_t maxPayload) { maxPayload_ = maxPayload; }
    std::size_t getConnectionCount() const { return connections_.size(); }

private:
    void acceptPending(std::vector<pollfd>& accepted);
    // Whether the peer runs as this process's user (or root).
    bool admitPeer(int fd);
    // false: close the connection.
    [[nodiscard]] bool readFromSock(int fd, std::vector<std::vector<apr_byte_t>>& frames);
    void closeConnection(std::size_t index);
    bool debugLogged() const;

    util::Log* log_;
    IMultiProcessHandler* handler_;
    std::uint32_t maxPayload_;
    int listenFd_;
    int wakeFd_;
    // The wake-up descriptor first, then the listening socket (once
    // created), then the connections in order of acceptance.
    std::vector<pollfd> pollFds_;
    std::map<int, FrameReader> connections_;
    std::vector<std::vector<apr_byte_t>> freeBuffers_;
    util::OccurrenceThrottle refusedPeerThrottle_;
};

}  // namespace multiprocess
}  // namespace agent
