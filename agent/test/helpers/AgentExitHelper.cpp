// Shuts an initialised agent down explicitly and again from a process exit
// hook, as the host's exit path does. The exit hook prints how often the
// agent shut down and how many shutdown messages the server received.
// Argument: the agent's storage directory.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../RecordingAgent.h"
#include "testserver/TestServer.h"

namespace {

// Both outlive main: the exit hook runs after it, and frees them.
agenttest::RecordingAgent* agentInstance = nullptr;
testserver::TestServer* server = nullptr;

void shutdownAtExit() {
    agentInstance->shutdown(false);
    int shutdowns = 0;
    for (const std::string& hook : agentInstance->hooks()) shutdowns += hook == "onShutdownStarted" ? 1 : 0;
    int messages = 0;
    for (const std::string& record : server->records()) {
        messages += record.find("\"contentType\":\"SHUTDOWN\"") != std::string::npos ? 1 : 0;
    }
    std::printf("shutdowns=%d shutdownMessages=%d\n", shutdowns, messages);
    std::fflush(stdout);
    delete agentInstance;
    server->stop();
    delete server;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    server = new testserver::TestServer();
    server->start();
    agentInstance = new agenttest::RecordingAgent(server->url());
    agentInstance->options["storage"] = argv[1];
    if (!agentInstance->initialize()) return 2;
    if (std::atexit(&shutdownAtExit) != 0) return 3;
    agentInstance->shutdown(false);
    return 0;
}
