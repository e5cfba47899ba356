// One accepted heap-dump request: its folder and dump file, its event id, its
// state (Created, Initiated, Done, Failed) and how it ended. Built by the
// heap-dump controller on the request-handler thread and shared with the
// producer, which calls initiate, then done or failed, on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "util/HeapDumpOrigin.h"

namespace util {

class HeapDumpController;

class HeapDumpRequest {
public:
    enum State { CREATED = 0, INITIATED = 1, DONE = 2, FAILED = 3 };

    // Draws the event id from the current controller (0 without one).
    HeapDumpRequest(const std::string& folder, const std::string& path, bool forceGC, std::int32_t type,
                    const HeapDumpOrigin& origin);
    virtual ~HeapDumpRequest() = default;
    HeapDumpRequest(const HeapDumpRequest&) = delete;
    HeapDumpRequest& operator=(const HeapDumpRequest&) = delete;

    // The producer's calls, in this order: initiate (sends the activation
    // event), then done or failed (summary, refresh event, completion). Any
    // other order changes nothing and is only logged.
    void initiate();
    void done();
    // Requires: reason is not null.
    void failed(const char* reason);

    // "HDR#" and the last path component of the folder: prefixes log lines.
    std::string describe() const;

    State getState() const { return static_cast<State>(state_.load(std::memory_order_acquire)); }
    std::uint64_t getId() const { return id_; }
    bool isForceGC() const { return forceGC_; }
    std::int32_t getType() const { return type_; }
    const std::string& getFolder() const { return folder_; }
    const std::string& getPath() const { return path_; }
    const HeapDumpOrigin& getOrigin() const { return origin_; }
    // Producer's thread, after the end.
    const std::string& getErrorText() const { return errorText_; }
    std::uint64_t getFileSize() const { return fileSize_; }
    bool isActivationSent() const { return activationSent_; }

private:
    friend class HeapDumpController;

    [[nodiscard]] bool advance(int from, int to);

    bool activationSent_;
    bool forceGC_;
    std::uint64_t id_;
    std::uint64_t fileSize_;
    // Read on the request-handler thread while the producer moves it on.
    std::atomic<int> state_;
    std::int32_t type_;
    std::string folder_;
    std::string path_;
    HeapDumpOrigin origin_;
    std::string errorText_;
};

}  // namespace util
