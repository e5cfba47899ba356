// Announces new memory dumps: sends each waiting support-alert request
// synchronously to the dump-accepting collector with the smallest id (over a
// connection pinned to its first URI) and remembers the artifact names of the
// requests that got no answer, so that the handler can make the history
// forget them and the next pass announces them again. Owned by the
// memory-dump handler, which calls task() on its thread; its own timer thread
// is never started there.
#pragma once

#include <apr_pools.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "agent/supportalert/TimerBase.h"

namespace agent {

namespace communication {
namespace dispatcher {
class ISyncConnection;
}
}  // namespace communication

namespace supportalert {

class DumpMessageList;

class MemoryDumpMessageSender : public TimerBase {
public:
    MemoryDumpMessageSender(Agent& agent, apr_pool_t* parentPool, DumpMessageList& pendingMessages,
                            const std::string& debugFlagName, communication::Dispatcher* dispatcher,
                            std::int64_t intervalMicros, std::string name);
    ~MemoryDumpMessageSender() override;

    // Sends everything in the list, batch by batch, until it is empty or a
    // stop is requested. Throws what the dispatcher throws (agent
    // deactivated, dispatcher shut down, exchange failures); the names of
    // that batch then stay failed.
    void task() override;

    // Artifact names taken up and not answered; the handler reads and clears
    // it between two tasks.
    std::unordered_set<std::string>& getFailedArtifacts() { return failedArtifacts_; }

private:
    DumpMessageList& pendingMessages_;
    std::unique_ptr<communication::dispatcher::ISyncConnection> connection_;
    std::unordered_set<std::string> failedArtifacts_;
};

}  // namespace supportalert
}  // namespace agent
