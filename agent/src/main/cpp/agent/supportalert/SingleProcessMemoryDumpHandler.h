// The memory-dump handling of the host: once a minute the one agent process
// that holds the lock "QV_SingleProcessMemoryDumpHandlerMutex" (a file lock
// beside the memory-dump directory, in the storage's log directory) ages the memory-dump directory, scans it
// for new dumps, announces each to a dump-accepting collector and saves the
// history; the other processes skip their passes. Created by the path agent
// at its initialisation and deleted at its shutdown, after the periodic
// message center has stopped; the passes run on the center's events timer.
#pragma once

#include <memory>

struct ProtobufCMessage;

namespace agent {

class Agent;

namespace communication {
class MessageAllocator;
}

namespace supportalert {

class SingleProcessMemoryDumpHandler {
public:
    enum Mode {
        // A periodic event of the agent's periodic message center.
        MODE_PERIODIC_EVENT = 0,
        // The handler's own timer thread.
        MODE_OWN_THREAD = 1
    };

    static constexpr const char* NAME = "SingleProcessMemoryDumpHandler";
    static constexpr const char* DEBUG_FLAG = "debugSingleProcessMemoryDumpHandler";
    static constexpr const char* LOCK_NAME = "QV_SingleProcessMemoryDumpHandlerMutex";

    // MODE_PERIODIC_EVENT requires the agent's periodic message center. Any
    // other mode schedules nothing. Throws what the set-up throws (pools,
    // the lock file, the registration).
    SingleProcessMemoryDumpHandler(Agent& agent, int mode);
    ~SingleProcessMemoryDumpHandler();
    SingleProcessMemoryDumpHandler(const SingleProcessMemoryDumpHandler&) = delete;
    SingleProcessMemoryDumpHandler& operator=(const SingleProcessMemoryDumpHandler&) = delete;

    // One pass, as the timer runs it; always null (the event sends nothing).
    ProtobufCMessage* processMemoryDumps(communication::MessageAllocator& allocator);
    // What the timer runs when it stops: releases the lock held by the calling thread.
    void shutdown();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace supportalert
}  // namespace agent
