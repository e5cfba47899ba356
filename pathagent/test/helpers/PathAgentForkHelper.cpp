// Forks a process whose path agent runs its sub-path sender against a local
// server, without a multi-process handler. The child's copy of the agent shuts
// down in the fork handler without joining the parent's threads (which do not
// exist in the child) and refuses the correlation; the child destroys its
// agent and exits.
// The parent then sends a finished path as usual.
// Prints how each side ended. Exit 0 when both behaved.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "../PathAgentTestSupport.h"
#include "agent/AgentSettings.h"
#include "agent/CorrelationNotInitializedException.h"
#include "testserver/TestServer.h"
#include "testsupport/ForkHelpers.h"

int main() {
    testserver::TestServer server;
    pathagenttest::scriptServerId(server);
    server.start();
    agent::AgentSettings settings = pathagenttest::TestPathAgent::defaultSettings();
    settings.installForkHandlers = true;
    auto agentInstance = std::make_unique<pathagenttest::TestPathAgent>(server.url(), settings);
    if (!agentInstance->initialize() || !agentInstance->awaitServerId()) return 2;
    std::fflush(stdout);
    const pid_t child = testsupport::forkChild([&agentInstance] {
        const bool shutDown = agentInstance->isShuttingDown();
        // The sender is stopped but kept: its thread belonged to the parent.
        const bool senderKept = agentInstance->getSubPathSender() != nullptr;
        // Nothing traces into the engine copy, whose locks the parent's threads may have held.
        bool refused = false;
        try {
            static_cast<void>(agentInstance->requireCorrelation());
        } catch (const agent::CorrelationNotInitializedException&) {
            refused = true;
        }
        // What the host's exit hook does, then the host's teardown.
        agentInstance->shutdown(false);
        agentInstance.reset();
        return shutDown && senderKept && refused ? 0 : 1;
    });
    if (child < 0) return 3;
    const testsupport::ChildStatus status = testsupport::waitForChild(child, std::chrono::seconds(20));
    const bool traced = pathagenttest::traceOnePath(agentInstance->requireCorrelation());
    const bool sent = !pathagenttest::awaitRecord(server, [](const std::string& record) {
                           return pathagenttest::field(record, "contentType") == "SUB_PATH";
                       }).empty();
    agentInstance->shutdown(false);
    agentInstance.reset();
    server.stop();
    std::printf("childExit=%d timedOut=%d parentTraced=%d parentSent=%d\n", status.exitCode, status.timedOut ? 1 : 0,
                traced ? 1 : 0, sent ? 1 : 0);
    return status.exitedWith(0) && traced && sent ? 0 : 4;
}
