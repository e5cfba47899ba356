// A cluster worker's command sender without a socket, for tests of the agent
// layer and above (header only: the support library itself stays below the
// agent): keeps the command id and body of every frame it is asked to write;
// flush answers accept. One thread.
#pragma once

#include <apr.h>

#include <cstdint>
#include <vector>

#include "agent/multiprocess/IWorkerEventSender.h"

namespace testsupport {

class RecordingWorkerSender : public agent::multiprocess::IWorkerEventSender {
public:
    std::vector<apr_byte_t>& startCommand(std::int32_t commandId) override {
        buffer_.clear();
        commandIds.push_back(commandId);
        return buffer_;
    }
    [[nodiscard]] bool flush() override {
        if (accept) bodies.emplace_back(buffer_.begin(), buffer_.end());
        return accept;
    }

    bool accept = true;
    std::vector<std::int32_t> commandIds;
    std::vector<std::vector<apr_byte_t>> bodies;

private:
    std::vector<apr_byte_t> buffer_;
};

}  // namespace testsupport
