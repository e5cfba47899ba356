// What the server cluster last announced about itself: revision, cluster id,
// server ids, collectors by priority and the collectors that accept memory
// dumps; built from a ClusterRuntimeInfoResponse and cached per process group
// in the file "/clusterRuntimeInfo". The agent's private state keeps exactly
// one, changed under its cluster runtime info lock; a value otherwise.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

struct Protocols__Messages__Shared__ClusterRuntimeInfoResponse;

namespace agent {

class ClusterRuntimeInfo {
public:
    // Priority (ascending) to its collectors, each collector its URLs.
    typedef std::map<std::int32_t, std::list<std::vector<std::string>>> CollectorMap;
    // Collector id to its URLs.
    typedef std::map<std::int32_t, std::vector<std::string>> DumpCollectorMap;

    static const char FILE_NAME[];

    // Empty: revision 0, no cluster id, no ids, no collectors.
    ClusterRuntimeInfo() = default;
    explicit ClusterRuntimeInfo(const Protocols__Messages__Shared__ClusterRuntimeInfoResponse& response);
    // Moving leaves the source empty.
    ClusterRuntimeInfo(ClusterRuntimeInfo&& other) noexcept;
    ClusterRuntimeInfo& operator=(ClusterRuntimeInfo&& other) noexcept;
    ClusterRuntimeInfo(const ClusterRuntimeInfo&) = delete;
    ClusterRuntimeInfo& operator=(const ClusterRuntimeInfo&) = delete;

    std::uint32_t getRevision() const { return revision_; }
    bool hasClusterId() const { return hasClusterId_; }
    std::int32_t getClusterId() const { return clusterId_; }
    const std::vector<std::int32_t>& getServerIds() const { return serverIds_; }
    const CollectorMap& getCollectors() const { return collectors_; }
    const DumpCollectorMap& getDumpSupportingCollectors() const { return dumpSupportingCollectors_; }

    // directory followed by FILE_NAME.
    static std::string getFilePath(const std::string& directory);
    // Replaces the cache file with the message's protobuf encoding (mode 0644).
    // Throws util::AprException when it cannot be written.
    static void storeToFile(const std::string& directory,
                            const Protocols__Messages__Shared__ClusterRuntimeInfoResponse& message);
    // Throws util::AprException when the file cannot be read,
    // std::invalid_argument "Failed to parse cluster runtime info from file."
    // when it holds no response.
    static ClusterRuntimeInfo loadFromFile(const std::string& directory);

private:
    void clear() noexcept;

    std::uint32_t revision_ = 0;
    bool hasClusterId_ = false;
    std::int32_t clusterId_ = 0;
    std::vector<std::int32_t> serverIds_;
    CollectorMap collectors_;
    DumpCollectorMap dumpSupportingCollectors_;
};

}  // namespace agent
