// A correlation engine over a recording log, a shared correlation state, a
// fake clock and controllable agent state, server id and cluster id: the
// engine's collaborators as the path agent hands them over.
#pragma once

#include <apr_pools.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/CachedStrings.h"
#include "agent/communication/IClusterIdProvider.h"
#include "agent/communication/IServerIdProvider.h"
#include "correlation/AtomicTagIdProvider.h"
#include "correlation/AttachmentPool.h"
#include "correlation/Correlation.h"
#include "correlation/ITimeProvider.h"
#include "correlation/Link.h"
#include "correlation/LinkOperations.h"
#include "correlation/Node.h"
#include "correlation/SharedCorrelationState.h"
#include "correlation/linking/VemorLink.h"
#include "testsupport/EngineSetup.h"
#include "testsupport/RecordingLog.h"
#include "util/AprPool.h"
#include "util/FlagRegistry.h"
#include "util/IAgentStateProvider.h"

namespace correlationtest {

// Ticks are nanoseconds; a test moves the clock by hand.
class FakeTimeProvider : public correlation::ITimeProvider {
public:
    explicit FakeTimeProvider(std::atomic<int64_t>& now) : now_(now) {}
    correlation::Ticks now() override { return now_.load(); }
    correlation::NanoSeconds ticksToNanos(correlation::Ticks ticks) override { return ticks; }
    correlation::MilliSeconds ticksToMillis(correlation::Ticks ticks) override { return ticks / 1000000; }

private:
    std::atomic<int64_t>& now_;
};

class TestAgent : public util::IAgentStateProvider,
                  public agent::communication::IServerIdProvider,
                  public agent::communication::IClusterIdProvider {
public:
    bool isActive() override { return active.load(); }
    bool isCommunicationOverloaded() override { return overloaded.load(); }
    bool hasClusterTime() override { return clusterTime.load(); }
    bool startedWithoutServer() override { return withoutServer.load(); }
    apr_int32_t getAnyServerID() override { return serverId.load(); }
    apr_int32_t getClusterID() override { return clusterId.load(); }

    std::atomic<bool> active{true};
    std::atomic<bool> overloaded{false};
    std::atomic<bool> clusterTime{true};
    std::atomic<bool> withoutServer{false};
    std::atomic<int32_t> serverId{3};
    std::atomic<int32_t> clusterId{77};
};

// A version 2 link from agent 5 (server 3 unless given) of the fixture's tenant and cluster,
// that counts its deletions.
class CountedLink : public correlation::VemorLink {
public:
    CountedLink(int32_t tagId, std::atomic<int>* deleted, bool ignored = false, int32_t serverId = 3)
        : VemorLink(correlation::kVemorLinkV2, outgoingRecord(2, correlation::LinkProperties{tagId, serverId, 5, 77, 7},
                                                              ignored ? static_cast<int32_t>(0x80000001u) : 1)),
          deleted_(deleted) {}
    ~CountedLink() override {
        if (deleted_ != nullptr) deleted_->fetch_add(1);
    }

private:
    std::atomic<int>* deleted_;
};

struct EngineOptions {
    correlation::CorrelationStartupConfig startup;
    bool logSettings = false;
    int logThreshold = util::Log::LOG_FINEST;
    // Makes the engine's attachment pool; null: the plain pool.
    correlation::AttachmentPool* (*makeAttachmentPool)(correlation::CorrelationState* state) = nullptr;
    int32_t agentId = 42;
    // The classic-product mode (classic-format links).
    bool classicMode = false;
    // Runtime flags set before the engine reads its settings.
    std::vector<std::pair<std::string, bool>> boolFlags;
};

class Engine {
public:
    explicit Engine(const EngineOptions& options = EngineOptions())
        : log(options.logThreshold),
          state(nullptr),
          strings(nullptr, pool.get(), 5120, 0, nullptr, flags),
          now(1000000000) {
        for (const auto& flag : options.boolFlags) flags.setBoolFlag(flag.first, flag.second, false, 0);
        correlation::Correlation::Setup setup = makeSetup(options.startup);
        setup.externDefaults.ordwinMode = options.classicMode;
        setup.defaultAgentId = options.agentId;
        setup.logSettings = options.logSettings;
        if (options.makeAttachmentPool != nullptr) setup.attachmentPool.reset(options.makeAttachmentPool(&state));
        engine.reset(new correlation::Correlation(std::move(setup)));
    }

    ~Engine() {
        for (correlation::Node* node : heldNodes) engine->releaseNode(node);
    }

    // Ends every path left and releases the finished ones, as the sender would.
    void releaseFinished() {
        std::vector<correlation::SubPath*> finished;
        finished.reserve(4096);
        engine->takeFinishedPaths(finished);
        for (correlation::SubPath* path : finished) engine->releaseSubPath(path);
    }

    // What the fixture's engine is made from, with fresh owned collaborators.
    correlation::Correlation::Setup makeSetup(const correlation::CorrelationStartupConfig& startup) {
        return testsupport::engineSetup(state, pool.get(), flags, strings, log, agentState,
                                        std::unique_ptr<correlation::ITimeProvider>(new FakeTimeProvider(now)), startup,
                                        42, 7);
    }

    correlation::HTessline start(correlation::HLink link = 0) {
        return engine->startPathInternal(1, -1, link, correlation::ExternalPathData(), nullptr);
    }

    util::AprPool pool;
    testsupport::RecordingLog log;
    util::FlagRegistry flags;
    correlation::SharedCorrelationState state;
    TestAgent agentState;
    agent::CachedStrings strings;
    std::atomic<int64_t> now;
    // Nodes a test took from the pool; given back at the end.
    std::vector<correlation::Node*> heldNodes;
    std::unique_ptr<correlation::Correlation> engine;
};

}  // namespace correlationtest
