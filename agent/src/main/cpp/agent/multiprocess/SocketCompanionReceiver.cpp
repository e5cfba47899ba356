/*
 * Runs a thread that polls the server socket and passes each complete frame to processEvent. start
 * opens the socket and then the thread; stop raises stopRequested_, wakes the poll and joins. Only
 * run uses the socket while the thread lives, apart from wake.
 */
#include "agent/multiprocess/SocketCompanionReceiver.h"

#include "util/IllegalStateException.h"
#include "util/Log.h"
#include "util/Preconditions.h"

namespace agent {
namespace multiprocess {

SocketCompanionReceiver::SocketCompanionReceiver(util::Log* log, IMultiProcessHandler* handler)
    : CompanionReceiverBase(log, handler), serverSocket_(log, handler, DEFAULT_MAX_PAYLOAD_BYTES) {}

SocketCompanionReceiver::~SocketCompanionReceiver() {
    try {
        stop();
    } catch (...) {
        // the receiver is going away; stop already ended the thread
    }
}

void SocketCompanionReceiver::start() {
    if (socketPath_.empty()) {
        util::detail::throwAssertionError("No socket path set! socketPath.size()", __PRETTY_FUNCTION__, __FILE__,
                                          __LINE__);
    }
    // stop leaves thread_ set, so a receiver that was stopped cannot be started again either.
    if (thread_) util::detail::throwIllegalState("!thread", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    // A socket that cannot listen leaves a thread that serves nothing; create logged why.
    listening_.store(serverSocket_.create(socketPath_));
    thread_.reset(new util::AprThread<SocketCompanionReceiver*, int>(
        [](SocketCompanionReceiver* self) { return self->run(); }, this));
    thread_->start();
}

void SocketCompanionReceiver::stop() {
    // The exchange lets only the first caller go on to join. The flag is raised before the wake,
    // so the woken thread finds it set.
    if (!thread_ || stopRequested_.exchange(true)) return;
    serverSocket_.wake();
    static_cast<void>(thread_->join(-1));
}

int SocketCompanionReceiver::run() {
    std::vector<std::vector<apr_byte_t>> frames;
    while (!stopRequested_.load()) {
        // The same vector goes in each round, because the socket recycles its buffers; the frames
        // must be handled before the next call.
        serverSocket_.acceptConnections(POLL_TIMEOUT_MILLIS, frames);
        for (const std::vector<apr_byte_t>& frame : frames) {
            // A frame of 3 bytes, for example, is logged and skipped, while its connection stays
            // open.
            if (frame.size() < sizeof(std::int32_t)) {
                KESTROVA_LOGF(getLog(), util::Log::LOG_WARNING,
                              "SocketCompanionReceiver: Received to small message of size %lu",
                              static_cast<unsigned long>(frame.size()));
                continue;
            }
            static_cast<void>(processEvent(frame.data(), frame.size()));
        }
    }
    frames.clear();
    // Closes the listening socket only; accepted connections stay open until serverSocket_ is
    // destroyed.
    serverSocket_.close();
    listening_.store(false);
    return 0;
}

}  // namespace multiprocess
}  // namespace agent
