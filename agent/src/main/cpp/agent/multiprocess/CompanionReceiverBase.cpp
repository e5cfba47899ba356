/*
 * Splits each payload into command id and body and passes the body to the receiver found for the
 * id. Standard exceptions from a receiver end here as a false return, so the caller can go on with
 * the next frame. The receiver map has no lock, which is why registration has to be finished
 * before dispatch begins.
 */
#include "agent/multiprocess/CompanionReceiverBase.h"

#include <cstring>
#include <exception>

#include "agent/multiprocess/CompanionEventReceiverBase.h"
#include "agent/multiprocess/IMultiProcessHandler.h"
#include "agent/multiprocess/MalformedCommandException.h"
#include "util/BaseException.h"
#include "util/Log.h"
#include "util/Preconditions.h"

namespace agent {
namespace multiprocess {

CompanionReceiverBase::CompanionReceiverBase(util::Log* log, IMultiProcessHandler* handler)
    : log_(log), handler_(handler), malformedThrottle_(MALFORMED_WARNING_INTERVAL_MILLIS) {
    if (log == nullptr) util::detail::throwAssertionError("mLog", __PRETTY_FUNCTION__, __FILE__, __LINE__);
}

CompanionReceiverBase::~CompanionReceiverBase() = default;

bool CompanionReceiverBase::debugLogged() const { return handler_ != nullptr && handler_->isCommunicationLogged(); }

void CompanionReceiverBase::registerReceiver(CompanionEventReceiverBase* receiver) {
    if (receiver == nullptr) return;
    // The map keeps the bare pointer, so the receiver must live as long as frames are dispatched.
    receivers_[receiver->getCommandId()] = receiver;
}

bool CompanionReceiverBase::processEvent(const apr_byte_t* payload, std::size_t length) {
    std::int32_t commandId = 0;
    // Copied rather than cast, since the payload need not be aligned for an integer; the id is
    // read in the machine's own byte order.
    std::memcpy(&commandId, payload, sizeof(commandId));
    const auto found = receivers_.find(commandId);
    if (found == receivers_.end()) {
        if (debugLogged()) {
            KESTROVA_LOGF(log_, util::Log::LOG_DEBUG,
                          "CompanionReceiverBase: processEvent command %d: no processor availalable",
                          static_cast<int>(commandId));
        }
        return false;
    }
    if (debugLogged()) {
        KESTROVA_LOGF(log_, util::Log::LOG_DEBUG, "CompanionReceiverBase: processEvent command %d: processing start",
                      static_cast<int>(commandId));
    }
    try {
        // A 12-byte payload gives the receiver 8 bytes, a 4-byte one an empty body. Below 4 the
        // subtraction would wrap to a huge length, hence the precondition on length.
        found->second->process(payload + sizeof(commandId), length - sizeof(commandId));
    } catch (const MalformedCommandException& error) {
        // A worker that writes broken bodies would write many: one line per interval.
        std::uint32_t dropped = 0;
        // This handler has to stay ahead of the general one, which logs a line for every failed
        // frame.
        if (malformedThrottle_.count(dropped)) {
            KESTROVA_LOGF(log_, util::Log::LOG_WARNING,
                          "CompanionReceiverBase: %u malformed frame(s) dropped, last command %d of %lu bytes: %s",
                          dropped, static_cast<int>(commandId), static_cast<unsigned long>(length),
                          error.getMessage().c_str());
        }
        return false;
    } catch (const std::exception& error) {
        // One bad frame must not end the companion's reception.
        const auto* base = dynamic_cast<const util::BaseException*>(&error);
        // A BaseException brings its own message; others, such as std::bad_alloc, have only
        // what().
        KESTROVA_LOGF(log_, util::Log::LOG_WARNING,
                      "CompanionReceiverBase: processEvent command %d failed, frame of %lu bytes dropped: %s",
                      static_cast<int>(commandId), static_cast<unsigned long>(length),
                      base != nullptr ? base->getMessage().c_str() : error.what());
        return false;
    }
    if (debugLogged()) {
        KESTROVA_LOGF(log_, util::Log::LOG_DEBUG, "CompanionReceiverBase: processEvent command %d: processing done",
                      static_cast<int>(commandId));
    }
    return true;
}

}  // namespace multiprocess
}  // namespace agent
