// One server request for the contents of an application file, on its way to
// the JavaScript thread, where the class-data callback judges its name. Built
// by the class-data module on the request-handler thread, shared with the
// native-interface control, unchanged after construction.
#pragma once

#include <cstdint>
#include <string>

namespace Node {

class NodeAgent;

namespace module {

class NodeClassDataRequest {
public:
    NodeClassDataRequest(const std::string& path, std::int32_t chunkSize, std::int64_t handleId,
                         std::int32_t requestingServer, std::uint32_t messageId, NodeAgent* agent)
        : path_(path),
          chunkSize_(chunkSize),
          handleId_(handleId),
          requestingServer_(requestingServer),
          messageId_(messageId),
          agent_(agent) {}

    const std::string& getPath() const { return path_; }
    std::int32_t getChunkSize() const { return chunkSize_; }
    std::int64_t getHandleId() const { return handleId_; }
    std::int32_t getRequestingServer() const { return requestingServer_; }
    std::uint32_t getMessageId() const { return messageId_; }
    NodeAgent* getAgent() const { return agent_; }

    // JavaScript thread: valid is the class-data callback's verdict on the path.
    void createFileUploadJob(bool valid);

private:
    const std::string path_;
    const std::int32_t chunkSize_;
    const std::int64_t handleId_;
    const std::int32_t requestingServer_;
    const std::uint32_t messageId_;
    NodeAgent* const agent_;
};

}  // namespace module
}  // namespace Node
