// Workers of a path agent with multi-process handling, forked from its
// master after the companion: the first worker sets itself up from two
// threads at once, starts its threads with the first path, makes its
// process-metrics command and applies the runtime configuration the cluster
// published (its companion records the process-metrics commands it got); the
// second cannot start host-name resolution. Prints
// key=value lines; exit 0 when the helper got that far.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../PathAgentTestSupport.h"
#include "agent/AgentSettings.h"
#include "agent/ProcessType.h"
#include "agent/multiprocess/CompanionProcess.h"
#include "agent/multiprocess/MultiProcessHandler.h"
#include "agent/multiprocess/WorkerEventQueue.h"
#include "testsupport/ForkHelpers.h"
#include "testsupport/ScratchDirectory.h"
#include "util/IllegalStateException.h"

namespace {

// Where the companion appends the pid of every process-metrics command it
// got; set before the companion is forked.
std::string metricsPath;

class ClusterAgent : public pathagenttest::TestPathAgent {
public:
    explicit ClusterAgent(const agent::AgentSettings& settings)
        : pathagenttest::TestPathAgent("http://127.0.0.1:1", settings) {
        options["loglevel"] = "finest";
    }
    void onConfigurationUpdated(std::uint32_t changed, std::int32_t source) override {
        pathagenttest::TestPathAgent::onConfigurationUpdated(changed, source);
        std::lock_guard<std::mutex> guard(mutex_);
        updates_.push_back(std::to_string(changed) + "/" + std::to_string(source));
    }
    void startHostnameResolver() override {
        if (failResolver) util::detail::throwIllegalState("resolver refused", __PRETTY_FUNCTION__, __FILE__, __LINE__);
        pathagenttest::TestPathAgent::startHostnameResolver();
    }
    void clearUpdates() {
        std::lock_guard<std::mutex> guard(mutex_);
        updates_.clear();
    }
    std::vector<std::string> updates() {
        std::lock_guard<std::mutex> guard(mutex_);
        return updates_;
    }
    void contribute(std::int32_t processId, std::uint64_t cpuTimeNanos) override {
        pathagenttest::TestPathAgent::contribute(processId, cpuTimeNanos);
        pathagenttest::appendToFile(metricsPath, std::to_string(processId) + "\n");
    }
    bool failResolver = false;

private:
    std::mutex mutex_;
    std::vector<std::string> updates_;
};

// A path start: it reaches the handler whether or not the engine traces it
// (without a server there is no cluster time).
void startOnePath(correlation::Correlation& engine) {
    const correlation::HTessline path = engine.startPathInternal(1, -1, 0, correlation::ExternalPathData(), nullptr);
    if (path != 0) static_cast<void>(engine.endPath(path, -1, false));
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

int main() {
    testsupport::ScratchDirectory scratch("kestrova-cluster-worker");
    metricsPath = scratch.path() + "/metrics";
    agent::AgentSettings settings = pathagenttest::TestPathAgent::defaultSettings();
    settings.installForkHandlers = true;
    settings.multiProcess = true;
    settings.workerProcessMetrics = true;
    auto clusterAgent = std::make_unique<ClusterAgent>(settings);
    static_cast<void>(
        clusterAgent->getFlagRegistry().getBoolFlag("debugLogCompanionWorkerLifecycleNative", false)->exchange(true));
    static_cast<void>(clusterAgent->initialize());
    clusterAgent->terminateIfRequested();
    agent::multiprocess::MultiProcessHandler* handler = clusterAgent->getConcreteMultiProcessHandler();
    if (!handler->waitForCompanionInitialization(30000)) return 2;
    // What the companion does with a configuration from the server.
    const std::string json = "{\"booleanMap\":{\"debugLogPathSendContextNative\":true}}";
    if (!handler->publishRuntimeConfiguration(9, json.c_str(), json.size())) return 3;
    std::fflush(stdout);

    const pid_t first = testsupport::forkChild([&clusterAgent] {
        clusterAgent->clearUpdates();
        correlation::Correlation* seen[2] = {nullptr, nullptr};
        std::thread other([&clusterAgent, &seen] { seen[1] = &clusterAgent->requireCorrelation(); });
        seen[0] = &clusterAgent->requireCorrelation();
        other.join();
        startOnePath(clusterAgent->requireCorrelation());
        const bool senderStarted =
            clusterAgent->getSubPathSender() != nullptr && clusterAgent->getSubPathSender()->isStarted();
        // Until the first poll's metrics command reached the companion (however
        // slow the run): the sender's cycles before it made no other.
        int metricsSoon = 0;
        const auto metricsDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (metricsSoon == 0 && std::chrono::steady_clock::now() < metricsDeadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            metricsSoon = static_cast<int>(
                countOf("\n" + pathagenttest::readTextFile(metricsPath), "\n" + std::to_string(::getpid()) + "\n"));
        }
        std::string updates;
        for (const std::string& update : clusterAgent->updates()) updates += update + ";";
        const std::string log = clusterAgent->logText();
        const std::string self = "pid(" + std::to_string(::getpid()) + ") processType(WORKER)";
        std::printf("worker=%s sameCorrelation=%d initializedOnce=%d sender=%d metrics=%d updates=%s applied=%d\n",
                    agent::getProcessTypeName(clusterAgent->getProcessType()), seen[0] == seen[1] ? 1 : 0,
                    static_cast<int>(countOf(log, "MultiProcessHandler: Initialize Worker. " + self)),
                    senderStarted ? 1 : 0, metricsSoon, updates.c_str(),
                    clusterAgent->isPathSendContextLogged() ? 1 : 0);
        std::fflush(stdout);
        return 0;
    });
    static_cast<void>(testsupport::waitForChild(first, std::chrono::seconds(30)));

    clusterAgent->failResolver = true;
    const pid_t second = testsupport::forkChild([&clusterAgent, handler] {
        startOnePath(clusterAgent->requireCorrelation());
        const std::string log = clusterAgent->logText();
        const std::string self = "pid(" + std::to_string(::getpid()) + ") processType(WORKER)";
        agent::multiprocess::WorkerEventQueue* queue = handler->getEventQueue();
        std::printf(
            "resolverFailed=%d queueingStopped=%d sender=%d queueDetached=%d\n",
            countOf(log, "Unable to start hostname resolution thread. " + self) == 1 ? 1 : 0,
            countOf(log, "Stop command queueing of Worker/Agent stopped because of resource problems. " + self) == 1
                ? 1
                : 0,
            clusterAgent->getSubPathSender() != nullptr ? 1 : 0,
            queue != nullptr && queue->getSender() == nullptr ? 1 : 0);
        std::fflush(stdout);
        return 0;
    });
    static_cast<void>(testsupport::waitForChild(second, std::chrono::seconds(30)));
    const pid_t companion = handler->getCompanion()->getCompanionPid();
    clusterAgent.reset();
    // With the master's agent and every worker gone the companion ends too;
    // it holds the process group's locks until then.
    return pathagenttest::companionEnded(companion, std::chrono::seconds(30)) ? 0 : 4;
}
