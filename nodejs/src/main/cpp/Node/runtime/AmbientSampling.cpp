/*
 * Runs V8 CPU profiles back to back and sends each finished one to the server as a packet of call
 * trees. A start checks that the agent can sample, stamps the cluster time and starts the
 * profiler; a stop takes the profile, converts and sends it, frees it and may start the next run.
 * The interval, start time and running flag are shared between these steps without a lock, so the
 * calls must stay on one thread.
 */
#include "Node/runtime/AmbientSampling.h"

#include <v8-profiler.h>

#include <memory>
#include <sstream>
#include <vector>

#include "Node/AmbientSamplingTree.h"
#include "Node/NativeInterface/NiControl.h"
#include "Node/NodeAgent.h"
#include "Node/runtime/CpuProfiler.h"
#include "agent/ClusterTimeProvider.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/GenericUniqueMessage.h"
#include "agent/communication/SendContext.h"
#include "agent/communication/Target.h"
#include "protocols/dispatching.pb-c.h"
#include "stacksampling.pb-c.h"
#include "util/Log.h"

namespace Node {
namespace AmbientSampling {

namespace {

const std::int32_t STACK_SAMPLING_CONTENT_TYPE = 99;

// Created by the first start that passes its checks; kept for the process.
Settings* samplingSettings = nullptr;
std::int64_t samplingStartMillis = 0;
// Kept from run to run; 0 means that no interval has been given yet, and createSamplingMessage
// then sends nothing.
std::uint32_t samplingInterval = 0;
// Lets a second start, or a stop without a run, return without touching the profiler.
bool running = false;

bool controlEnabled() {
    NativeInterface::NiControl* control = NativeInterface::NiControl::getInstance();
    return control != nullptr && control->isEnabled();
}

std::int64_t clusterMillis(NodeAgent& agent) {
    agent::ClusterTimeProvider* clock = agent.getClusterTimeProvider();
    return clock != nullptr ? clock->getTimeMillis() : 0;
}

// Accepts a null log, which stop passes when there is no agent; the flag is read before the log
// level.
bool debugLogging(util::Log* log) {
    return samplingSettings != nullptr && samplingSettings->logging->get() && log != nullptr &&
           log->isEnabled(util::Log::LOG_DEBUG);
}

void startProfiling(NodeAgent& agent, std::uint32_t intervalMicros) {
    // After start(1000), a stop with restart and interval 0 starts the next run at 1000 again, and
    // that value also goes into its packet header.
    if (intervalMicros != 0) samplingInterval = intervalMicros;
    util::Log* log = agent.getLog();
    if (debugLogging(log)) {
        log->logf(util::Log::LOG_DEBUG, "AmbientSampling: starting profiling with interval %u", samplingInterval);
    }
    // Stamped before the profiler starts, so that the reported time span covers the whole run.
    samplingStartMillis = clusterMillis(agent);
    CpuProfiler::startProfiling(samplingInterval);
    running = true;
}

void createSamplingMessage(const v8::CpuProfile* profile, NodeAgent& agent) {
    // Taken before the conversion, so that the time spent building the packet does not count as
    // sampled time.
    const std::int64_t endMillis = clusterMillis(agent);
    const v8::CpuProfileNode* root = profile->GetTopDownRoot();
    // V8's root is an artificial node above the real stacks; its children are the call trees that
    // are sent.
    const int treeCount = root != nullptr ? root->GetChildrenCount() : 0;
    agent::communication::Dispatcher* dispatcher = agent.getDispatcher();
    util::Log* log = agent.getLog();
    if (dispatcher == nullptr || samplingInterval == 0 || treeCount == 0) {
        if (log != nullptr && log->isEnabled(util::Log::LOG_INFO)) {
            std::ostringstream line;
            line << "AmbientSampling: not creating sampling message (dispatcher="
                 << static_cast<const void*>(dispatcher) << ", currentSamplingInterval=" << samplingInterval
                 << ", treeCount=" << treeCount;
            log->log(util::Log::LOG_INFO, line.str().c_str());
        }
        return;
    }
    try {
        if (debugLogging(log)) log->logf(util::Log::LOG_DEBUG, "AmbientSampling: sending %u call trees", treeCount);
        std::vector<CpuProfiler::V8ProfileTreeNode> views;
        views.reserve(static_cast<std::size_t>(treeCount));
        // The views are completed before the next loop takes their addresses; adding a view after
        // that could move the vector's elements and leave the pointers in trees dangling.
        for (int index = 0; index < treeCount; ++index) views.emplace_back(root->GetChild(index));
        std::vector<const ProfileTreeNode*> trees;
        for (const CpuProfiler::V8ProfileTreeNode& view : views) trees.push_back(&view);
        PacketHeader header;
        header.agentId = agent.getAgentId();
        header.startMillis = samplingStartMillis;
        header.endMillis = endMillis;
        header.samplingIntervalMicros = samplingInterval;
        agent::communication::MessageAllocator& allocator = dispatcher->getMessageAllocator();
        Stacksampling__AmbientStackSamplingPacket* packet =
            buildSamplingPacket(trees, header, allocator, *samplingSettings, log);
        // Without a packet there is nothing to dispatch; the run's data is dropped and stop
        // carries on as usual.
        if (packet == nullptr) return;
        agent::communication::DispatchableUniqueMessage message(&allocator, STACK_SAMPLING_CONTENT_TYPE, &packet->base);
        dispatcher->sendAsync(message,
                              agent::communication::SendContext(
                                  0, agent::communication::Target::Server(agent::communication::Target::ANY_SERVER),
                                  PROTOCOLS__DISPATCHING__PRIORITY__NORMAL),
                              0);
    } catch (const std::exception& error) {
        // A failed conversion or send costs only this run's data: the exception ends here, so stop
        // still frees the profile and can restart.
        if (log != nullptr && log->isEnabled(util::Log::LOG_INFO)) {
            log->logf(util::Log::LOG_INFO, "sending SamplingMessage failed with '%s'", error.what());
        }
    }
}

}  // namespace

void start(std::uint32_t intervalMicros) {
    NodeAgent* agent = NodeAgent::getInstance();
    // A refused start is silent; isRunning tells the caller whether a run is under way. Cluster
    // time is required because both ends of a run are stamped with it.
    if (!controlEnabled() || agent == nullptr || !agent->isActive() || !agent->hasClusterTime() || running) return;
    if (samplingSettings == nullptr) samplingSettings = new Settings(agent->getFlagRegistry());
    startProfiling(*agent, intervalMicros);
}

void stop(bool restart, std::uint32_t intervalMicros) {
    if (!running) return;
    NodeAgent* agent = NodeAgent::getInstance();
    util::Log* log = agent != nullptr ? agent->getLog() : nullptr;
    if (debugLogging(log)) {
        log->logf(util::Log::LOG_DEBUG, "AmbientSampling: stopping profiling (restart=%u)", restart ? 1u : 0u);
    }
    // Needed for the local handles made while stopping the profile and reading its node names. It
    // is declared before the profile and so outlives it.
    v8::HandleScope scope(v8::Isolate::GetCurrent());
    // Deleted whatever happens below.
    std::unique_ptr<v8::CpuProfile, void (*)(v8::CpuProfile*)> profile(CpuProfiler::stopProfiling(),
                                                                       &CpuProfiler::deleteProfile);
    // Cleared before the checks below, so that a stop with an inactive agent does not leave the
    // flag set and block later starts.
    running = false;
    // Returning here drops the profile unsent and ignores restart.
    if (!controlEnabled() || agent == nullptr || !agent->isActive()) return;
    if (profile) createSamplingMessage(profile.get(), *agent);
    // Freed before the next run begins, so that the old call tree is not held in memory beside the
    // new one. The nodes belong to the profile and must not be used after this.
    profile.reset();
    if (restart) startProfiling(*agent, intervalMicros);
}

void shutdown() {
    // Makes a later stop return at once, since the profiler it would ask is gone; the last
    // interval is kept.
    running = false;
    CpuProfiler::dispose();
}

std::uint32_t getSamplingInterval() { return samplingInterval; }
bool isRunning() { return running; }

}  // namespace AmbientSampling
}  // namespace Node
