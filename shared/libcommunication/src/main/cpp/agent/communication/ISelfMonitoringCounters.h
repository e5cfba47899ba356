// The counter registry of the agent's self-monitoring module as the
// communication layer sees it: named counters whose values the module reads by
// calling a bound getter with the counter's name. Implemented by the
// self-monitoring module; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace agent {
namespace communication {

class ISelfMonitoringCounters {
public:
    using UInt64Getter = std::function<std::uint64_t(const std::string& name)>;
    using DoubleGetter = std::function<double(const std::string& name)>;

    virtual ~ISelfMonitoringCounters() = default;
    virtual void registerUInt64Counter(const std::string& name, const UInt64Getter& getter) = 0;
    virtual void registerDoubleCounter(const std::string& name, const DoubleGetter& getter) = 0;
    // After it returns the getter is not called again.
    virtual void unregisterCounter(const std::string& name) = 0;
};

}  // namespace communication
}  // namespace agent
