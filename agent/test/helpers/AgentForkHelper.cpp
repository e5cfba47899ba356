// Forks a process that holds two agents, with the process-wide fork handlers
// installed by the first. Prints, from the child, the hooks each agent saw
// and the log line of its forked-child shutdown, and from the parent the
// hooks after the fork. Exit status 0 when the fork and the child worked.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "../RecordingAgent.h"
#include "util/AgentLog.h"

namespace {

std::string joined(agenttest::RecordingAgent& agent) {
    std::string text;
    for (const std::string& hook : agent.hooks()) text += (text.empty() ? "" : ",") + hook;
    return text;
}

}  // namespace

int main() {
    agent::AgentSettings settings;
    settings.installForkHandlers = true;
    agenttest::RecordingAgent first("http://127.0.0.1:9", settings);
    agenttest::RecordingAgent second("http://127.0.0.1:9", settings);
    for (agenttest::RecordingAgent* agent : {&first, &second}) {
        agent->forkChildShutsDown = true;
        util::AgentLog* log = agent->getLog();
        log->initConsole(stdout);
        log->setConsoleLevel(util::Log::LOG_FINEST);
        log->flushBuffered();
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        std::printf("child first=%s\nchild second=%s\n", joined(first).c_str(), joined(second).c_str());
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 3;
    std::printf("parent first=%s\nparent second=%s\n", joined(first).c_str(), joined(second).c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 4;
}
