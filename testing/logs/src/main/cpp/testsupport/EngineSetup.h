// The setup of a tracing engine for tests and benchmarks: a Node.js agent's
// engine over the caller's state, pool, flags, string cache and log, with one
// object as its server-id, cluster-id and agent-state peer, and a fresh
// tag-id provider and attachment pool. Header-only: only the programs that
// build an engine include it.
#pragma once

#include <apr_pools.h>

#include <cstdint>
#include <memory>

#include "correlation/AtomicTagIdProvider.h"
#include "correlation/AttachmentPool.h"
#include "correlation/Correlation.h"
#include "correlation/ITimeProvider.h"
#include "correlation/SharedCorrelationState.h"

namespace testsupport {

// Requires: everything referenced outlives the engine; Peers implements the
// server-id, cluster-id and agent-state provider interfaces.
template <class Peers>
correlation::Correlation::Setup engineSetup(correlation::SharedCorrelationState& state, apr_pool_t* pool,
                                            util::FlagRegistry& flags, util::IStringCache& strings, util::Log& log,
                                            Peers& peers, std::unique_ptr<correlation::ITimeProvider> clock,
                                            const correlation::CorrelationStartupConfig& startup, int32_t agentId,
                                            int32_t secondId) {
    correlation::Correlation::Setup setup;
    setup.agentType = agent::AGENT_TYPE_NODEJS;
    setup.state = &state;
    setup.pool = pool;
    setup.runtimeConfig = &flags;
    setup.externDefaults = correlation::CorrelationRuntimeConfig::ExternDefaults{true, false, 250};
    setup.startupConfig = startup;
    setup.stringCache = &strings;
    setup.log = &log;
    setup.serverIds = &peers;
    setup.clusterIds = &peers;
    setup.agentState = &peers;
    setup.defaultAgentId = agentId;
    setup.secondId = secondId;
    setup.tagIds.reset(new correlation::AtomicTagIdProvider());
    setup.timeProvider = std::move(clock);
    setup.attachmentPool.reset(new correlation::AttachmentPool(200000, &state));
    return setup;
}

}  // namespace testsupport
