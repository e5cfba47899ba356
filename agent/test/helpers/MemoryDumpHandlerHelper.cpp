// One agent process of the host running memory-dump passes against its own
// test server, with the system temporary directory that the test gives
// (TMPDIR). Arguments: the shared storage directory and the mode: "pass" runs
// one pass and exits, "hold" runs one pass and keeps the process (and the
// lock, if it got it) until standard input closes. After the pass it prints
// one line: "acquired <history size>", "skipped" or "refused".
#include <cstdio>
#include <string>

#include "../RecordingAgent.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/PeriodicMessageCenter.h"
#include "agent/supportalert/SingleProcessMemoryDumpHandler.h"
#include "testserver/TestServer.h"
#include "testsupport/ScratchDirectory.h"
#include "util/AgentLog.h"

namespace {

std::string lineAfter(const std::string& text, const std::string& part) {
    const std::size_t at = text.find(part);
    if (at == std::string::npos) return std::string();
    const std::size_t start = at + part.size();
    return text.substr(start, text.find_first_of(" \n", start) - start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 1;
    const std::string storage = argv[1];
    const std::string mode = argv[2];
    testserver::TestServer server;
    server.start();
    int status = 0;
    {
        agenttest::RecordingAgent agent(server.url());
        agent.options["storage"] = storage;
        util::AgentLog* log = agent.getLog();
        const std::string logPath = storage + "/helper-" + std::to_string(getpid()) + ".log";
        static_cast<void>(log->initFile(logPath, 8 << 20, false));
        log->setFileLevel(util::Log::LOG_FINEST);
        log->setConsoleLevel(util::Log::LOG_NONE);
        log->flushBuffered();
        agent.getFlagRegistry()
            .getBoolFlag(agent::supportalert::SingleProcessMemoryDumpHandler::DEBUG_FLAG, false)
            ->exchange(true);
        if (!agent.initialize()) return 2;
        agent.getPeriodicMessageCenter().stop();
        {
            agent::supportalert::SingleProcessMemoryDumpHandler handler(agent, 2);  // nothing scheduled
            static_cast<void>(handler.processMemoryDumps(agent.getDispatcher()->getMessageAllocator()));
            const std::string text = testsupport::readFile(log->getCurrentFilePath());
            if (text.find("SingleProcessMemoryDumpHandler: lock acquired, loading state") != std::string::npos) {
                std::printf(
                    "acquired %s\n",
                    lineAfter(text, "SingleProcessMemoryDumpHandler: support alert manager now contains ").c_str());
            } else if (text.find("not holding process lock, skipping processing") != std::string::npos) {
                std::printf("skipped\n");
            } else if (text.find("memory dumps are not handled by this process") != std::string::npos) {
                std::printf("refused\n");
            } else {
                std::printf("unknown\n%s", text.c_str());
                status = 3;
            }
            std::fflush(stdout);
            if (mode == "hold") {
                char buffer[64];
                while (std::fread(buffer, 1, sizeof(buffer), stdin) > 0) {
                }
            }
        }
        agent.shutdown(false);
    }
    server.stop();
    return status;
}
