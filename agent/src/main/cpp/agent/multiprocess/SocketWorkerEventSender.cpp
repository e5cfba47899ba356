/*
 * Turns one command at a time into a frame for the cluster socket. startCommand hands out the
 * shared buffer with the command id in front, the command appends its body there, and flush writes
 * the whole buffer. A failed flush leaves the bytes in place and answers false, so the caller
 * decides when to try again.
 */
#include "agent/multiprocess/SocketWorkerEventSender.h"

#include <cstring>
#include <exception>

#include "util/Log.h"

namespace agent {
namespace multiprocess {

namespace {
// Commands up to this size need no allocation.
constexpr std::size_t RESERVED_BUFFER_BYTES = 8192;
}  // namespace

SocketWorkerEventSender::SocketWorkerEventSender(util::Log* log, IMultiProcessHandler* handler)
    : log_(log), clientSocket_(log, handler), connected_(false) {
    buffer_.reserve(RESERVED_BUFFER_BYTES);
}

std::vector<apr_byte_t>& SocketWorkerEventSender::startCommand(std::int32_t commandId) {
    // Shrinking to the four id bytes drops the previous command's body but keeps the buffer's
    // allocation.
    buffer_.resize(sizeof(commandId));
    std::memcpy(buffer_.data(), &commandId, sizeof(commandId));
    return buffer_;
}

bool SocketWorkerEventSender::flush() {
    try {
        if (!connected_) connected_ = clientSocket_.connect(socketPath_);
        if (!connected_) return false;
        if (clientSocket_.writeMessage(buffer_.data(), static_cast<std::uint32_t>(buffer_.size()))) return true;
        // The socket closed the connection: the next flush reconnects.
        connected_ = false;
        return false;
    } catch (const std::exception&) {
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING,
                      "SocketWorkerEventSender: an exception occured while sending Buffer with size %lu.",
                      static_cast<unsigned long>(buffer_.size()));
        return false;
    }
}

void SocketWorkerEventSender::reset() {
    clientSocket_.close();
    connected_ = false;
}

}  // namespace multiprocess
}  // namespace agent
