// A correlation engine for the benchmarks: an always-active agent with one
// server and cluster id, a log that drops everything, and the given engine
// clock.
#pragma once

#include <apr_pools.h>

#include <cstdarg>
#include <memory>

#include "agent/CachedStrings.h"
#include "agent/communication/IClusterIdProvider.h"
#include "agent/communication/IServerIdProvider.h"
#include "correlation/AtomicTagIdProvider.h"
#include "correlation/AttachmentPool.h"
#include "correlation/Correlation.h"
#include "correlation/ITimeProvider.h"
#include "correlation/SharedCorrelationState.h"
#include "testsupport/DiscardingLog.h"
#include "testsupport/EngineSetup.h"
#include "util/AprPool.h"
#include "util/FlagRegistry.h"
#include "util/IAgentStateProvider.h"
#include "util/Log.h"

namespace correlationbench {

// BenchEngine builds a complete correlation engine from its own members, and this class answers
// all the engine's questions about the agent with constants, so no server or configuration is
// needed. One object serves as state provider, server id provider and cluster id provider. A
// benchmark picks the clock and, if it wants, the startup configuration, and then works through
// the engine member.
class Agent : public util::IAgentStateProvider,
              public agent::communication::IServerIdProvider,
              public agent::communication::IClusterIdProvider {
public:
    bool isActive() override { return true; }
    bool isCommunicationOverloaded() override { return false; }
    bool hasClusterTime() override { return true; }
    bool startedWithoutServer() override { return false; }
    apr_int32_t getAnyServerID() override { return 1; }
    apr_int32_t getClusterID() override { return 1; }
};

// An engine clock that stands still at 0, for benchmarks that never read time.
class NoClock : public correlation::ITimeProvider {
public:
    correlation::Ticks now() override { return 0; }
    // Both conversions return the ticks as they are, which is consistent only for 0, the one value
    // now() gives.
    correlation::NanoSeconds ticksToNanos(correlation::Ticks ticks) override { return ticks; }
    correlation::MilliSeconds ticksToMillis(correlation::Ticks ticks) override { return ticks; }
};

struct BenchEngine {
    // Takes ownership of clock.
    explicit BenchEngine(correlation::ITimeProvider* clock,
                         const correlation::CorrelationStartupConfig& startup = correlation::CorrelationStartupConfig())
        : state(nullptr), cache(nullptr, pool.get(), 5120, 0, nullptr, flags) {
        // The engine is created in the body, when all the members passed to its setup exist. The
        // raw clock pointer is wrapped here, which is where ownership passes on.
        engine.reset(new correlation::Correlation(
            testsupport::engineSetup(state, pool.get(), flags, cache, log, agent,
                                     std::unique_ptr<correlation::ITimeProvider>(clock), startup, 1, 1)));
    }

    // The order of the members matters: the cache is constructed from the pool and the flags, and
    // the engine stands last so that it is destroyed first, while what it was set up with still
    // exists.
    util::AprPool pool;
    util::FlagRegistry flags;
    testsupport::DiscardingLog log{util::Log::LOG_NONE};
    correlation::SharedCorrelationState state;
    Agent agent;
    agent::CachedStrings cache;
    std::unique_ptr<correlation::Correlation> engine;
};

}  // namespace correlationbench
