// A correlation engine over a recording log, a shared correlation state, a
// fake clock and controllable agent state, server id and cluster id: the
// engine's collaborators as the path agent hands them over.
#pragma once

#include <apr_pools.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "agent/CachedStrings.h"
#include "agent/communication/IClusterIdProvider.h"
#include "agent/communication/IServerIdProvider.h"
#include "correlation/AtomicTagIdProvider.h"
#include "correlation/AttachmentPool.h"
#include "correlation/Correlation.h"
#include "correlation/ITimeProvider.h"
#include "correlation/Link.h"
#include "correlation/Node.h"
#include "correlation/SharedCorrelationState.h"
#include "testsupport/RecordingLog.h"
#include "util/AprPool.h"
#include "util/FlagRegistry.h"
#include "util/HashableString.h"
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
    apr_int32_t getAnyServerID() override { return serverId.load(); }
    apr_int32_t getClusterID() override { return 77; }

    std::atomic<bool> active{true};
    std::atomic<bool> overloaded{false};
    std::atomic<bool> clusterTime{true};
    std::atomic<int32_t> serverId{3};
};

// A link of a given hash and version; counts its deletions.
class StandInLink : public correlation::Link {
public:
    StandInLink(uint64_t hash, int32_t version, std::atomic<int>* deleted) : hash_(hash), version_(version), deleted_(deleted) {}
    ~StandInLink() override {
        if (deleted_ != nullptr) deleted_->fetch_add(1);
    }
    correlation::Link* clone() const override { return new StandInLink(hash_, version_, deleted_); }
    int32_t getVersion() const override { return version_; }
    std::string describe() const override { return "LINK(" + std::to_string(hash_) + ")"; }
    bool hasServerId() const override { return false; }
    int32_t getServerId() const override { return 0; }
    uint64_t getHash() const override { return hash_; }
    bool isForeign() const override { return version_ == 11; }
    bool isIgnored() const override { return ignored; }
    void toString(util::HashableString& out) const override { out = util::HashableString(describe(), 367); }
    uint8_t* toBlob(int32_t& length) const override {
        length = 0;
        return nullptr;
    }
    std::string describeParent() const override { return describe(); }
    std::string describeChild() const override { return describe(); }
    bool ignored = false;

private:
    uint64_t hash_;
    int32_t version_;
    std::atomic<int>* deleted_;
};

struct EngineOptions {
    correlation::CorrelationStartupConfig startup;
    bool logSettings = false;
    int logThreshold = util::Log::LOG_FINEST;
};

class Engine {
public:
    explicit Engine(const EngineOptions& options = EngineOptions())
        : log(options.logThreshold), state(nullptr), strings(nullptr, pool.get(), 5120, 0, flags), now(1000000000) {
        engine.reset(new correlation::Correlation(
            false, agent::AGENT_TYPE_NODEJS, &state, pool.get(), flags,
            correlation::CorrelationRuntimeConfig::ExternDefaults{true, false, 250}, options.startup, strings,
            nullptr, log, new correlation::AtomicTagIdProvider(), new FakeTimeProvider(now), agentState, agentState,
            agentState, new correlation::AttachmentPool(200000, &state), 42, 7, options.logSettings));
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
