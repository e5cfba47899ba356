// The periodic task "FileAgingOldDirectoriesPeriodic": every `period`
// intervals of the events timer, directories beginning "full_memory_dump_"
// that are 5 hours old leave the system temporary directory. Registered once
// by the path agent in classic-product mode; the task runs on the events timer.
#pragma once

#include <apr_pools.h>

#include <cstdint>
#include <string>

#include "agent/supportalert/fileAging/OldDirectoriesSettings.h"

struct ProtobufCMessage;

namespace util {
class Log;
}

namespace agent {

class Agent;

namespace communication {
class MessageAllocator;
}

namespace supportalert {
namespace fileAging {

class RemoveInterface;

constexpr const char* OLD_DIRECTORIES_TASK_NAME = "FileAgingOldDirectoriesPeriodic";
constexpr const char* OLD_DIRECTORIES_DEBUG_FLAG = "debugFileAgingOldDirectoriesPeriodicNative";

// Period 360, 5 hours, "full_memory_dump_", the system temporary directory.
// Throws util::AprException when the temporary directory cannot be had.
OldDirectoriesSettings makeFullMemoryDumpAgingSettings(apr_pool_t* pool);

// Requires: the agent's periodic message center exists.
void startOldDirectoriesAging(Agent& agent, const OldDirectoriesSettings& settings);

// One run; sends nothing (always null). Logs only with the debug flag on.
ProtobufCMessage* runOldDirectoriesTask(communication::MessageAllocator& allocator, Agent& agent,
                                        std::int64_t maxAgeMicros, const std::string& directory,
                                        const std::string& dirPrefix);

// One pass judged against the current time.
void ageOldDirectories(util::Log* log, const std::string& directory, std::int64_t maxAgeMicros,
                       const std::string& dirPrefix, RemoveInterface& remover);

}  // namespace fileAging
}  // namespace supportalert
}  // namespace agent
