// The classic-product mode's answer to the server's file requests: lists the
// agent's log files and sends a requested log file, the first chunk in the
// answer and the rest as chunk events from an upload thread of its own.
// Always constructed by the agent's private state, registered only in the
// classic-product mode; initialize and shutdown run on the agent's thread.
#pragma once

#include <memory>

#include "agent/module/Module.h"

namespace agent {
namespace module {

class FileProviderImpl;

class FileProvider : public Module {
public:
    FileProvider();
    ~FileProvider() override;

    void initialize(Agent& agent) override;
    // Stops the upload thread after the upload it is sending.
    void shutdown(Agent& agent, bool forkedChild) override;

    FileProviderImpl& getImplForTest() { return *impl_; }

private:
    std::unique_ptr<FileProviderImpl> impl_;
};

}  // namespace module
}  // namespace agent
