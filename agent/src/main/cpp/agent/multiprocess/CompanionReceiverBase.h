// The companion's dispatch of worker commands: finds the receiver registered
// for a frame's command id and runs it. A receiver that throws loses that
// frame only. Receivers are registered before the receiver thread starts;
// dispatch runs on that thread. Owned by the multi-process handler.
#pragma once

#include <apr.h>

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include <boost/noncopyable.hpp>

#include "util/AtomicOccurrenceThrottle.h"

namespace util {
class Log;
}

namespace agent {
namespace multiprocess {

class CompanionEventReceiverBase;
class IMultiProcessHandler;

class CompanionReceiverBase : private boost::noncopyable {
public:
    static constexpr std::int64_t MALFORMED_WARNING_INTERVAL_MILLIS = 300000;

    // Throws util::AssertionErrorException "mLog" for a null log. handler may be null.
    CompanionReceiverBase(util::Log* log, IMultiProcessHandler* handler);
    virtual ~CompanionReceiverBase();

    virtual void start() = 0;
    virtual void stop() = 0;

    // Enters the receiver under its command id, replacing an earlier one; not owned.
    // Requires: the receiver thread is not running.
    void registerReceiver(CompanionEventReceiverBase* receiver);
    // payload: command id and body, length >= 4. False when no receiver has
    // the id, or when the receiver failed (logged; malformed bodies at most
    // once per interval); the frame is dropped.
    [[nodiscard]] bool processEvent(const apr_byte_t* payload, std::size_t length);
    util::Log* getLog() const { return log_; }

protected:
    IMultiProcessHandler* getHandler() const { return handler_; }
    bool debugLogged() const;

private:
    util::Log* log_;
    IMultiProcessHandler* handler_;
    std::unordered_map<std::int32_t, CompanionEventReceiverBase*> receivers_;
    util::AtomicOccurrenceThrottle malformedThrottle_;
};

}  // namespace multiprocess
}  // namespace agent
