// The shared-memory agent state and cluster time base across a fork: the child
// deactivates the agent and stores a cluster time base; the parent prints what
// it then sees. Exit status 0 when the child ran.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "agent/multiprocess/SharedAgentState.h"
#include "agent/multiprocess/SharedClusterTimeContainer.h"

int main() {
    agent::multiprocess::SharedAgentState state;
    agent::multiprocess::SharedClusterTimeContainer clusterTime;
    const pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
        state.setDeactivated(true);
        clusterTime.set(1234, 1700000000000);
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 3;
    apr_int64_t tick = 0;
    apr_int64_t millis = 0;
    clusterTime.get(tick, millis);
    std::printf("state=%d available=%d tick=%lld millis=%lld\n", state.getState(), clusterTime.isAvailable() ? 1 : 0,
                static_cast<long long>(tick), static_cast<long long>(millis));
    return 0;
}
