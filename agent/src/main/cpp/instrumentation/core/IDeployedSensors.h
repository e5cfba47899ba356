// Records which sensors are placed on which method, as sensors see it: the
// path agent's deployed sensors in a process that talks to the server, a
// worker's proxy in a cluster worker. Any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace instrumentation {
namespace core {

class IDeployedSensors {
public:
    virtual ~IDeployedSensors() = default;

    // The first registration of a method id is kept; later ones change nothing.
    virtual void registerInstrumentedMethod(std::uint64_t methodId, const std::set<std::string>& sensorNames) = 0;
};

}  // namespace core
}  // namespace instrumentation
