// The process-wide side of real-user monitoring that every request shares:
// the current webserver configuration, the agent's ids and clocks, the shared
// counters and throttles, and the table of injection status names. A
// technology adapter implements it (Node: Node::UemNodeAgentContext); its
// operations may be called from any request thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace util {
class IClockProvider;
class LogThrottle;
class RandomGenerator;
class TimeProvider;
}  // namespace util
namespace uem {
class InjectionStatusTable;
}

namespace technology {
namespace ws {

class ConditionalLog;
struct AgentContextState;
namespace config {
class WebserverConfiguration;
}

class AgentContext {
public:
    static constexpr std::size_t counterCellCount = 1000;
    static constexpr std::size_t jsAgentCounterCount = 6;
    static constexpr std::size_t logThrottleCount = 4;

    virtual ~AgentContext() = default;

    virtual ConditionalLog* getLog() = 0;
    // A new reference to the current configuration; a configuration replaced
    // meanwhile stays valid for the caller.
    virtual std::shared_ptr<const config::WebserverConfiguration> getWebserverConfiguration() = 0;
    virtual std::uint32_t getAgentId() = 0;
    virtual util::TimeProvider* getTimeProvider() = 0;
    // The agent's cluster clock; none before the agent has one, and it may
    // not know the cluster time yet (hasClusterTime).
    virtual util::IClockProvider* getClusterTimeProvider() = 0;
    virtual util::RandomGenerator& getRandomGenerator() = 0;
    // The visit counter of an application index; indexes from 1000 up share
    // the cell of index 0.
    virtual std::atomic<std::int32_t>* getVisitCounter(std::uint64_t index) = 0;
    // A 64-bit cell by index, shared by every request of the process; indexes
    // from 1000 up share the cell of index 0.
    virtual std::atomic<std::int64_t>* getCounter64Cell(std::uint64_t index) = 0;
    // The six browser agent statistics counters.
    virtual std::atomic<std::int32_t>* getJsAgentCounters() = 0;
    // The first of four log throttles.
    virtual util::LogThrottle* getLogThrottles() = 0;
    virtual void* getOptionalService() { return nullptr; }
    virtual const uem::InjectionStatusTable& getInjectionStatusTable() = 0;
    virtual const AgentContextState& getState() = 0;
};

}  // namespace ws
}  // namespace technology
