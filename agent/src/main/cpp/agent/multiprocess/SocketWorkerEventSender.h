// The worker side of the cluster socket: builds one command at a time in a
// reused buffer and writes it as one frame over the process's own
// connection, connecting on the first flush and again after a failure.
// One per multi-process handler; used on the thread that flushes the
// worker's queue only.
#pragma once

#include <apr.h>

#include <string>
#include <vector>

#include "agent/multiprocess/ClientSocket.h"
#include "agent/multiprocess/IWorkerEventSender.h"

namespace agent {
namespace multiprocess {

class SocketWorkerEventSender : public IWorkerEventSender {
public:
    // Requires: log not null (ClientSocket's "logger!=0").
    SocketWorkerEventSender(util::Log* log, IMultiProcessHandler* handler);

    std::vector<apr_byte_t>& startCommand(std::int32_t commandId) override;
    // Connects when not connected; false when the companion cannot be
    // reached or the frame did not go out whole (the next flush connects
    // anew and writes the whole frame).
    [[nodiscard]] bool flush() override;

    // Forgets the connection (a forked child's copy of its parent's), so that
    // the next flush opens one of this process.
    void reset();
    void setSocketPath(const std::string& socketPath) { socketPath_ = socketPath; }
    const std::string& getSocketPath() const { return socketPath_; }
    bool isConnected() const { return connected_; }

private:
    util::Log* log_;
    ClientSocket clientSocket_;
    std::string socketPath_;
    bool connected_;
    std::vector<apr_byte_t> buffer_;
};

}  // namespace multiprocess
}  // namespace agent
