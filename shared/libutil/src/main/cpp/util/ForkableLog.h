// The agent log of a process that forks workers: parent and children keep
// writing into one set of numbered files, and whichever process sees the
// current file full rotates for all of them. The rotation state lives in
// anonymous shared memory created before the fork, guarded by a robust
// process-shared mutex (taken after the log's own mutex). Any thread of any
// process sharing the log may write.
#pragma once

#include <cstdint>
#include <memory>

#include <apr_pools.h>
#include <apr_shm.h>

#include "util/AgentLog.h"
#include "util/AprPool.h"
#include "util/RobustMutex.h"

namespace util {

class ForkableLog : public AgentLog {
public:
    // Throws util::AprException when the shared memory cannot be created and
    // util::ErrnoException when the rotation mutex cannot be set up.
    ForkableLog();
    ~ForkableLog() override;

    // Attaches a log that receives the rotation diagnostics; takes ownership.
    void setDiagnosticsLog(Log* diagnostics);
    // The rotation mutex, for fork handlers and tests.
    RobustMutex& getRotationMutex() { return shared_->rotationMutex; }

    // The shared counters are 32 bits wide: larger maximum sizes are clamped to this.
    static const uint64_t MAXIMUM_SHARED_FILE_SIZE = 0x80000000u;

protected:
    void addWrittenBytes(uint32_t count) override;
    [[nodiscard]] apr_status_t rotateIfNeeded() override;

private:
    struct SharedState {
        uint32_t byteCounts[5];
        int32_t currentIndex;
        // Guards no field: the counts and index are atomics; it keeps the
        // processes' rotations of the files apart.
        RobustMutex rotationMutex;
        uint8_t mutexReady;
    };

    void rotateShared();
    // Reopens the file of the own index: truncating ("w+", then appending) or appending ("a").
    void reopen(bool truncate);
    void reportOpenFailure();
    void diagnostic(const char* format, ...) __attribute__((format(printf, 2, 3)));

    AprPool ownPool_;
    apr_shm_t* sharedMemory_;
    SharedState* shared_;
    int32_t creatorPid_;
    bool rotationWarningGiven_;
    std::unique_ptr<Log> diagnosticsLog_;
    bool rotationDisabled_;
};

}  // namespace util
