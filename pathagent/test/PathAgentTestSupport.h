// What the path agent tests share: a path agent against the test monitoring
// server with its storage in a scratch directory (a recording module after
// the agent's own notes what had started when the modules were initialised),
// a finished trace made through the engine's public calls, and readers of the
// server's records.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/AgentSettings.h"
#include "agent/AgentType.h"
#include "agent/Configuration.h"
#include "agent/PathAgent.h"
#include "agent/SubPathSender.h"
#include "agent/module/Module.h"
#include "correlation/Correlation.h"
#include "protocols/dispatching.pb-c.h"
#include "protocols/messages/shared.pb.h"
#include "testserver/TestServer.h"
#include "testsupport/ForkHelpers.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/ServerRecords.h"

namespace pathagenttest {

// Whether the cluster's companion ended, once the master's agent and every
// worker are gone: with status 0, or reaped already by the agent, its
// parent, which reaps a companion that ended before the agent let go of it
// (then it is no child of ours any more, and gone). Prints how it ended
// otherwise.
inline bool companionEnded(pid_t companion, std::chrono::milliseconds timeout) {
    const testsupport::ChildStatus ended = testsupport::waitForChild(companion, timeout);
    if (ended.exitedWith(0)) return true;
    const bool reapedByTheAgent = !ended.exited && !ended.signaled && !ended.timedOut;
    if (reapedByTheAgent && ::kill(companion, 0) != 0 && errno == ESRCH) return true;
    std::printf("companion exited=%d code=%d signal=%d timedOut=%d\n", ended.exited ? 1 : 0, ended.exitCode,
                ended.signalNumber, ended.timedOut ? 1 : 0);
    return false;
}

// Appends the text to the file in one write (O_APPEND): processes of a
// cluster helper record into one file this way. Failures are ignored.
inline void appendToFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    static_cast<void>(::write(fd, text.data(), text.size()));
    ::close(fd);
}

// A whole text file; empty when unreadable.
inline std::string readTextFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TestPathAgent : public agent::PathAgent {
public:
    explicit TestPathAgent(const std::string& serverUrl, const agent::AgentSettings& settings = defaultSettings())
        : agent::PathAgent("TestPathAgent", agent::AGENT_TYPE_NODEJS, settings), serverUrl_(serverUrl), module_(*this) {
        addModule(&module_);
        // The tag task asks the Compute Engine metadata server when no other
        // platform is known: here a closed local port.
        agent::customprops::PlatformEndpoints endpoints;
        endpoints.gceMetadataBaseUrl = "http://127.0.0.1:1";
        getCustomPropertiesMsgBuilder().usePlatformEndpoints(endpoints);
        options["loglevel"] = "info";
        options["loglevelcon"] = "none";
        options["periodictaskintervalms"] = "200";
    }
    // The probe goes before the modules are shut down, and the agent is shut
    // down while the members its threads and overrides read still exist.
    ~TestPathAgent() override {
        removeModule(&module_);
        shutdownIfRunning();
    }

    static agent::AgentSettings defaultSettings() {
        agent::AgentSettings settings;
        settings.deleteCorrelationOnShutdown = true;
        return settings;
    }

    std::unique_ptr<agent::Configuration> createConfiguration() override {
        auto configuration =
            std::make_unique<agent::Configuration>(getLog(), agent::AGENT_TYPE_NODEJS, &getFlagRegistry());
        agent::OptionProperties merged = {{"server", serverUrl_},
                                          {"tenant", "tenant-uuid"},
                                          {"tenanttoken", "test-token"},
                                          {"storage", storage_.path()},
                                          {"agentname", "P"}};
        for (const auto& option : options) merged[option.first] = option.second;
        static_cast<void>(configuration->applyOptions(merged, false, 100));
        return configuration;
    }

    // What existed when the modules were initialised.
    struct AtModules {
        bool initialized = false;
        bool resolver = false;
        bool correlation = false;
        bool senderStarted = false;
    };
    AtModules atModules() {
        std::lock_guard<std::mutex> guard(mutex_);
        return atModules_;
    }

    // Paths start only once the server named a server id (cluster runtime
    // info, asked for every period): true when it did within a minute (a
    // deadline for a sanitizer build on a loaded machine).
    bool awaitServerId() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (getAnyServerID() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return getAnyServerID() != 0;
    }

    // The log file's text so far.
    std::string logText() const {
        return readTextFile(const_cast<TestPathAgent*>(this)->getLog()->getCurrentFilePath());
    }

    // Options merged into the configuration when it is created.
    agent::OptionProperties options;

private:
    class ProbeModule : public agent::module::Module {
    public:
        explicit ProbeModule(TestPathAgent& owner) : owner_(owner) {}
        std::string getName() const override { return "ProbeModule"; }
        void initialize(agent::Agent&) override {
            std::lock_guard<std::mutex> guard(owner_.mutex_);
            owner_.atModules_.initialized = true;
            owner_.atModules_.resolver = owner_.getHostnameResolver() != nullptr;
            try {
                static_cast<void>(owner_.requireCorrelation());
                owner_.atModules_.correlation = true;
            } catch (const std::exception&) {
            }
            owner_.atModules_.senderStarted =
                owner_.getSubPathSender() != nullptr && owner_.getSubPathSender()->isStarted();
        }

    private:
        TestPathAgent& owner_;
    };

    std::string serverUrl_;
    testsupport::ScratchDirectory storage_{"kestrova-pathagent-storage"};
    ProbeModule module_;
    std::mutex mutex_;
    AtModules atModules_;
};

// Lets the server name server 3 in its cluster runtime info.
inline void scriptServerId(testserver::TestServer& server) {
    protocols::messages::shared::ClusterRuntimeInfoResponse response;
    response.set_revision(1);
    protocols::messages::shared::EntityInfo* entity = response.add_entityinfo();
    entity->set_entity(protocols::dispatching::SERVER);
    entity->set_id(3);
    server.script().setResponse(PROTOCOLS__DISPATCHING__CONTENT__TYPE__CLUSTER_RUNTIME_INFO,
                                response.SerializeAsString());
}

// One finished trace of two nested methods; false when the engine refused it.
inline bool traceOnePath(correlation::Correlation& engine, correlation::MethodId methodId = 77) {
    const correlation::HTessline path = engine.startPathInternal(1, -1, 0, correlation::ExternalPathData(), nullptr);
    if (path == 0) return false;
    correlation::Correlation::MethodNodeParameter outer{1, methodId, 0, -1, -1, -1};
    correlation::Correlation::MethodNodeParameter inner{2, methodId + 1, 0, -1, -1, -1};
    bool traced = engine.methodEnter(path, outer, false) && engine.methodEnter(path, inner, false);
    traced = engine.methodExit(path, inner) && traced;
    traced = engine.methodExit(path, outer) && traced;
    return engine.endPath(path, -1, false) && traced;
}

using testsupport::awaitRecord;
using testsupport::content;
using testsupport::field;

}  // namespace pathagenttest
