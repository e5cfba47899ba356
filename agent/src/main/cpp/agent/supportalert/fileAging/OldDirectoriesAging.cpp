/*
 * Ties the aging of old directories to the periodic message center. The settings become a
 * callback; each run of it chooses the log, makes a remover and starts a pass against the current
 * time. The work is the deletion itself, so the callback hands back no message.
 */
#include "agent/supportalert/fileAging/OldDirectoriesAging.h"

#include <apr_time.h>

#include "agent/Agent.h"
#include "agent/LogRemoveFromFS.h"
#include "agent/communication/PeriodicMessageCenter.h"
#include "agent/communication/PeriodicTaskSettings.h"
#include "agent/supportalert/fileAging/OldDirectories.h"
#include "protocols/dispatching.pb-c.h"
#include "util/FlagRegistry.h"
#include "util/Path.h"

namespace agent {
namespace supportalert {
namespace fileAging {

OldDirectoriesSettings makeFullMemoryDumpAgingSettings(apr_pool_t* pool) {
    OldDirectoriesSettings settings;
    settings.period = 360;
    // 18,000 seconds in microseconds, which is more than 32 bits can hold.
    settings.maxAgeMicros = 18000000000LL;
    settings.dirPrefix = "full_memory_dump_";
    settings.directory = util::file::getTempDirectory(pool);
    return settings;
}

void startOldDirectoriesAging(Agent& agent, const OldDirectoriesSettings& settings) {
    communication::PeriodicTaskSettings task;
    task.name = OLD_DIRECTORIES_TASK_NAME;
    task.periods = settings.period;
    task.runWhenInactive = true;
    Agent* owner = &agent;
    // The callback runs after this call has returned, so it captures copies of the values instead
    // of the settings reference. The agent is captured as a bare pointer and must outlive the
    // registration.
    const std::int64_t maxAgeMicros = settings.maxAgeMicros;
    const std::string directory = settings.directory;
    const std::string dirPrefix = settings.dirPrefix;
    agent.getPeriodicMessageCenter().registerPeriodicEvent(
        PROTOCOLS__DISPATCHING__CONTENT__TYPE__AGENT_TIMESERIES_V3,
        [owner, maxAgeMicros, directory, dirPrefix](communication::MessageAllocator& allocator) {
            return runOldDirectoriesTask(allocator, *owner, maxAgeMicros, directory, dirPrefix);
        },
        task);
}

ProtobufCMessage* runOldDirectoriesTask(communication::MessageAllocator&, Agent& agent, std::int64_t maxAgeMicros,
                                        const std::string& directory, const std::string& dirPrefix) {
    // The flag is read on each run, so a change applies from the next run without registering
    // again. The pass and the remover share the result, null when the flag is off.
    util::Log* log =
        agent.getFlagRegistry().getBoolFlag(OLD_DIRECTORIES_DEBUG_FLAG, false)->get() ? agent.getLog() : nullptr;
    LogRemoveFromFS remover(log);
    ageOldDirectories(log, directory, maxAgeMicros, dirPrefix, remover);
    return nullptr;
}

void ageOldDirectories(util::Log* log, const std::string& directory, std::int64_t maxAgeMicros,
                       const std::string& dirPrefix, RemoveInterface& remover) {
    // The time is taken for each pass; an instant kept from registration would let directories
    // made later never reach the age limit.
    OldDirectories aging(log, maxAgeMicros, dirPrefix, apr_time_now());
    aging.checkDir(directory, remover);
}

}  // namespace fileAging
}  // namespace supportalert
}  // namespace agent
