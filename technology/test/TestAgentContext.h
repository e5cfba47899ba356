// A process-wide UEM context for the tests: visit counters, a random
// generator and the injection status table; everything else is absent.
#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "technology/ws/AgentContext.h"
#include "uem/InjectionStatusTable.h"
#include "util/RandomGenerator.h"

namespace technologytest {

// Tests can hand this object to code that wants an agent context. Getters for absent parts return
// null, and the counters are members, so their addresses stay valid as long as the object lives.
class TestAgentContext : public technology::ws::AgentContext {
public:
    technology::ws::ConditionalLog* getLog() override { return nullptr; }
    std::shared_ptr<const technology::ws::config::WebserverConfiguration> getWebserverConfiguration() override {
        return nullptr;
    }
    std::uint32_t getAgentId() override { return 1; }
    util::TimeProvider* getTimeProvider() override { return nullptr; }
    util::IClockProvider* getClusterTimeProvider() override { return nullptr; }
    util::RandomGenerator& getRandomGenerator() override { return random_; }
    std::atomic<std::int32_t>* getVisitCounter(std::uint64_t index) override {
        // An index at or beyond counterCellCount falls back to cell 0, so the returned pointer
        // stays inside the array.
        return &visitCounters_[index < counterCellCount ? index : 0];
    }
    // The index is ignored, so all callers share one 64-bit cell.
    std::atomic<std::int64_t>* getCounter64Cell(std::uint64_t) override { return &counter64_; }
    std::atomic<std::int32_t>* getJsAgentCounters() override { return jsAgentCounters_.data(); }
    util::LogThrottle* getLogThrottles() override { return nullptr; }
    const uem::InjectionStatusTable& getInjectionStatusTable() override { return statusTable_; }
    // A reference cannot be null, so the missing state is reported by an exception.
    const technology::ws::AgentContextState& getState() override { throw std::logic_error("no state"); }

private:
    util::RandomGenerator random_;
    // The empty braces start all cells at zero.
    std::array<std::atomic<std::int32_t>, counterCellCount> visitCounters_{};
    std::atomic<std::int64_t> counter64_{0};
    std::array<std::atomic<std::int32_t>, jsAgentCounterCount> jsAgentCounters_{};
    uem::InjectionStatusTable statusTable_;
};

}  // namespace technologytest
