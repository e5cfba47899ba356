// An agent with a one-second period and its own test monitoring server: it
// writes the ready file once initialised, then (after the test stopped and
// continued it) waits for the suspension events to arrive and prints them as
// "suspensions=<count> durations=<ms>,...". Arguments: the agent's storage
// directory and the ready file.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <google/protobuf/util/json_util.h>
#include "../AgentTestSupport.h"
#include "../RecordingAgent.h"

#include "protocols/messages/events.pb.h"
#include "testserver/TestServer.h"

int main(int argc, char** argv) {
    if (argc < 3) return 1;
    testserver::TestServer server;
    server.start();
    int result = 0;
    {
        agenttest::RecordingAgent agent(server.url());
        agent.options["storage"] = argv[1];
        agent.options["loglevelcon"] = "none";
        agent.options["periodictaskintervalms"] = "1000";
        if (!agent.initialize()) return 2;
        std::ofstream(argv[2]) << "ready\n";
        // Long enough for the test's stop of 31 s and the reports after it.
        agenttest::awaitRecord(server, agenttest::ofType("AGENT_SUSPENSION"), std::chrono::seconds(90));
        std::this_thread::sleep_for(std::chrono::seconds(3));
        agent.shutdown(false);
        std::string durations;
        std::size_t events = 0;
        for (const std::string& record : server.records()) {
            if (agenttest::field(record, "contentType") != "AGENT_SUSPENSION") continue;
            protocols::messages::events::AgentSuspensionEvent event;
            if (!google::protobuf::util::JsonStringToMessage(agenttest::content(record), &event).ok()) return 4;
            durations += (durations.empty() ? "" : ",") + std::to_string(event.duration());
            ++events;
        }
        std::printf("suspensions=%zu durations=%s\n", events, durations.c_str());
        std::fflush(stdout);
        result = events == 0 ? 3 : 0;
    }
    server.stop();
    return result;
}
