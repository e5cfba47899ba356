// The base of the agent's entries into the local message queues: the log and
// the debug switch that the queues it creates write with. Not copyable; owned
// by the dispatcher.
#pragma once

#include <boost/noncopyable.hpp>

#include "util/FlagRegistry.h"

namespace util {
class Log;
}

namespace mqcomm {

class MessageQueueTransport : private boost::noncopyable {
public:
    virtual ~MessageQueueTransport() = default;

protected:
    // log and debugFlag may be null.
    MessageQueueTransport(util::Log* log, util::FlagRegistry::BoolHandle debugFlag)
        : log_(log), debugFlag_(std::move(debugFlag)) {}

    util::Log* log_;
    util::FlagRegistry::BoolHandle debugFlag_;
};

}  // namespace mqcomm
