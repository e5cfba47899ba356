// Forks a process whose agent is initialised and talks to a local server. The
// child (whose copy of the agent shut itself down in the fork handler) waits,
// shuts down as an exit hook would and destroys its agent; the parent waits
// for it and shuts down normally.
// Prints the child's pid and how each side ended; run it under strace to see
// which process connects where. Argument: the agent's storage directory.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "../RecordingAgent.h"
#include "agent/AgentSettings.h"
#include "testserver/TestServer.h"
#include "testsupport/ForkHelpers.h"

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    testserver::TestServer server;
    server.start();
    agent::AgentSettings settings;
    settings.installForkHandlers = true;
    auto agentInstance = std::make_unique<agenttest::RecordingAgent>(server.url(), settings);
    agentInstance->forkChildShutsDown = true;
    agentInstance->options["storage"] = argv[1];
    if (!agentInstance->initialize()) return 2;
    std::fflush(stdout);
    const pid_t child = testsupport::forkChild([&agentInstance] {
        // Time for anything the child's copy might still try to send.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const bool shutDown = agentInstance->isShuttingDown();
        // What the host's exit hook does when the child exits.
        agentInstance->shutdown(false);
        agentInstance.reset();
        return shutDown ? 0 : 1;
    });
    if (child < 0) return 3;
    const testsupport::ChildStatus status = testsupport::waitForChild(child, std::chrono::seconds(20));
    agentInstance->shutdown(false);
    const std::vector<std::string> records = server.records();
    const bool shutdownSeen =
        !records.empty() && records.back().find("\"contentType\":\"SHUTDOWN\"") != std::string::npos;
    std::printf("child=%d exit=%d timedOut=%d parentShutdownSeen=%d\n", static_cast<int>(child), status.exitCode,
                status.timedOut ? 1 : 0, shutdownSeen ? 1 : 0);
    agentInstance.reset();
    server.stop();
    return status.exitedWith(0) ? 0 : 4;
}
