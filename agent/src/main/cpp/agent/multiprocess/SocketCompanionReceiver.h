// The companion's receiver thread: listens on the cluster socket, reads the
// workers' frames and dispatches each to the receiver of its command id.
// One per multi-process handler, started only in the companion; start and
// stop on the companion's main thread, everything else on the receiver thread.
#pragma once

#include <apr.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/multiprocess/CompanionReceiverBase.h"
#include "agent/multiprocess/ServerSocket.h"
#include "util/AprPool.h"
#include "util/AprThread.h"

namespace agent {
namespace multiprocess {

class SocketCompanionReceiver : public CompanionReceiverBase {
public:
    // The poll's time-out; stop wakes it at once.
    static constexpr int POLL_TIMEOUT_MILLIS = 1000;
    // The payload limit until the handler sets the companion's message budget.
    static constexpr std::uint32_t DEFAULT_MAX_PAYLOAD_BYTES = 64U << 20;

    SocketCompanionReceiver(util::Log* log, IMultiProcessHandler* handler);
    // Stops a running thread (dropping what it threw).
    ~SocketCompanionReceiver() override;

    // Listens and starts the thread. Throws util::AssertionErrorException
    // "No socket path set! socketPath.size()" without a name,
    // util::IllegalStateException "!thread" on a second start and
    // util::AprException when APR cannot start the thread.
    void start() override;
    // Ends and joins the thread (rethrowing what ended it); later calls return at once.
    void stop() override;

    void setSocketPath(const std::string& socketPath) { socketPath_ = socketPath; }
    const std::string& getSocketPath() const { return socketPath_; }
    // Frames with a longer payload close their connection. Requires: not started.
    void setMaxPayload(std::uint32_t maxPayload) { serverSocket_.setMaxPayload(maxPayload); }
    bool isListening() const { return listening_.load(); }

private:
    int run();

    util::AprPool pool_;
    std::unique_ptr<util::AprThread<SocketCompanionReceiver*, int>> thread_;
    ServerSocket serverSocket_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> listening_{false};
    std::string socketPath_;
};

}  // namespace multiprocess
}  // namespace agent
