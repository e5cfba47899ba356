/*
 * Turns the cluster's protobuf announcement into plain containers and keeps a copy of the message
 * on disk. storeToFile packs the message itself, and loadFromFile unpacks it and runs the same
 * constructor, so a reloaded value is built just as one from a live response. The constructor
 * copies what it needs, so the message can be freed afterwards. Both file methods open the group
 * folder first and reach the file through its descriptor.
 */
#include "agent/ClusterRuntimeInfo.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "protocols/dispatching.pb-c.h"
#include "protocols/messages/shared.pb-c.h"
#include "util/StorageFolder.h"

namespace agent {

namespace {

// A cache file larger than this is not one the agent wrote: it is read no
// further and fails to parse.
const std::size_t MAX_FILE_BYTES = 4u << 20;

struct UnpackedResponseDeleter {
    void operator()(Protocols__Messages__Shared__ClusterRuntimeInfoResponse* response) const {
        // The null allocator must match the one given to unpack in loadFromFile, so that memory is
        // freed by the allocator that supplied it.
        protocols__messages__shared__cluster_runtime_info_response__free_unpacked(response, nullptr);
    }
};

// The String's bytes up to the first NUL.
std::string urlText(const Protocols__Dispatching__String* text) {
    if (text == nullptr || !text->has_value || text->value.data == nullptr) return std::string();
    const char* bytes = reinterpret_cast<const char*>(text->value.data);
    // The value is counted by len and need not end in a NUL, so the search stops at len: the four
    // bytes 'a', 'b', NUL, 'c' give "ab", and without a NUL all of them are taken.
    const void* nul = std::memchr(bytes, '\0', text->value.len);
    return std::string(bytes, nul != nullptr ? static_cast<const char*>(nul) - bytes : text->value.len);
}

// The group folder, this user's alone, opened without following a link.
util::FileDescriptor openGroupFolder(const std::string& directory) {
    return util::file::openFolder(directory, util::file::FolderUse::OWN, false);
}

}  // namespace

const char ClusterRuntimeInfo::FILE_NAME[] = "/clusterRuntimeInfo";

ClusterRuntimeInfo::ClusterRuntimeInfo(const Protocols__Messages__Shared__ClusterRuntimeInfoResponse& response)
    : revision_(static_cast<std::uint32_t>(response.revision)) {
    for (std::size_t i = 0; i < response.n_entityinfo; ++i) {
        const Protocols__Messages__Shared__EntityInfo* entity = response.entityinfo[i];
        if (entity == nullptr) continue;
        if (entity->entity == PROTOCOLS__DISPATCHING__ENTITY__TYPE__COLLECTOR) {
            // A collector without a priority is filed under 0, together with those that state 0.
            std::list<std::vector<std::string>>& group = collectors_[entity->has_priority ? entity->priority : 0];
            std::vector<std::string> urls;
            for (std::size_t u = 0; u < entity->n_uri; ++u) urls.push_back(urlText(entity->uri[u]));
            if (urls.empty()) continue;
            // Copied here because the next line moves urls away. When an id repeats, the last
            // dump-supporting collector with it wins.
            if (entity->has_dumpsupported && entity->dumpsupported) dumpSupportingCollectors_[entity->id] = urls;
            group.push_back(std::move(urls));
        } else if (entity->entity == PROTOCOLS__DISPATCHING__ENTITY__TYPE__SERVER) {
            serverIds_.push_back(entity->id);
        }
    }
    if (response.has_clusterid) {
        hasClusterId_ = true;
        clusterId_ = response.clusterid;
    }
}

ClusterRuntimeInfo::ClusterRuntimeInfo(ClusterRuntimeInfo&& other) noexcept
    : revision_(other.revision_),
      hasClusterId_(other.hasClusterId_),
      clusterId_(other.clusterId_),
      serverIds_(std::move(other.serverIds_)),
      collectors_(std::move(other.collectors_)),
      dumpSupportingCollectors_(std::move(other.dumpSupportingCollectors_)) {
    // A standard move leaves the containers in an unspecified state and the numbers unchanged;
    // clearing is what makes the source equal to a default-constructed value.
    other.clear();
}

ClusterRuntimeInfo& ClusterRuntimeInfo::operator=(ClusterRuntimeInfo&& other) noexcept {
    // Without this test, moving a value onto itself would end in clear() and lose its contents.
    if (this != &other) {
        revision_ = other.revision_;
        hasClusterId_ = other.hasClusterId_;
        clusterId_ = other.clusterId_;
        serverIds_ = std::move(other.serverIds_);
        collectors_ = std::move(other.collectors_);
        dumpSupportingCollectors_ = std::move(other.dumpSupportingCollectors_);
        other.clear();
    }
    return *this;
}

void ClusterRuntimeInfo::clear() noexcept {
    revision_ = 0;
    hasClusterId_ = false;
    clusterId_ = 0;
    serverIds_.clear();
    collectors_.clear();
    dumpSupportingCollectors_.clear();
}

std::string ClusterRuntimeInfo::getFilePath(const std::string& directory) { return directory + FILE_NAME; }

void ClusterRuntimeInfo::storeToFile(const std::string& directory,
                                     const Protocols__Messages__Shared__ClusterRuntimeInfoResponse& message) {
    // The buffer must have exactly the packed size, as pack writes without a bound of its own.
    std::vector<unsigned char> bytes(protobuf_c_message_get_packed_size(&message.base));
    protobuf_c_message_pack(&message.base, bytes.data());
    const util::FileDescriptor folder = openGroupFolder(directory);
    // The name is looked up relative to the folder's descriptor, so + 1 skips the leading slash
    // that getFilePath needs for joining. Mode 0600 leaves the file to its owner.
    util::file::saveAt(folder.get(), FILE_NAME + 1, getFilePath(directory), bytes.data(), bytes.size(), 0600);
}

ClusterRuntimeInfo ClusterRuntimeInfo::loadFromFile(const std::string& directory) {
    const util::FileDescriptor folder = openGroupFolder(directory);
    const std::vector<unsigned char> bytes =
        util::file::loadAt(folder.get(), FILE_NAME + 1, getFilePath(directory), MAX_FILE_BYTES);
    std::unique_ptr<Protocols__Messages__Shared__ClusterRuntimeInfoResponse, UnpackedResponseDeleter> response(
        protocols__messages__shared__cluster_runtime_info_response__unpack(nullptr, bytes.size(), bytes.data()));
    // Unpack reports malformed bytes by returning null, not by throwing.
    if (!response) throw std::invalid_argument("Failed to parse cluster runtime info from file.");
    return ClusterRuntimeInfo(*response);
}

}  // namespace agent
