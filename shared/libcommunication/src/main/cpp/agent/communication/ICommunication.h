// What the communication layer needs of the agent: its log, flags, clocks and
// identity. Implemented by the agent object; the dispatcher holds a pointer
// and calls it from its own threads, so implementations are thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "util/IRuntime.h"
#include "util/Version.h"

namespace util {
class FlagRegistry;
class IClockProvider;
class ITimeProvider;
class Log;
}  // namespace util

namespace agent {
namespace communication {

class ICommunication : public util::IRuntime {
public:
    virtual std::int32_t getAgentId() const = 0;
    virtual std::string getTenantUUID() const = 0;
    // The tenant token.
    virtual std::string getTenant() const = 0;
    // Cluster time; may be null before the agent has one.
    virtual util::IClockProvider* getClusterTimeProvider() = 0;
    // The CCSID of the process's texts.
    virtual std::uint16_t getCodePage() const = 0;
    virtual std::string getHostName() const = 0;
    virtual util::Version getAgentVersion() const = 0;
};

}  // namespace communication
}  // namespace agent
