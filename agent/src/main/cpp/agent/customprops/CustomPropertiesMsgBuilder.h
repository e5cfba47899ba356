// Builds the customprops.CustomProperties messages that attach properties to
// the process group and its instance: the user's tags and custom metadata
// (environment), platform labels and annotations (Cloud Foundry, Kubernetes,
// Google Compute Engine), App Engine data and version, the process-group id
// inputs, and the process-group technologies. The path agent and the OS
// information module each hold one. The environment lists and Cloud Foundry
// labels are read once by the constructor; afterwards any thread may build.
#pragma once

#include <cstdint>
#include <string>

#include "agent/customprops/KeyValueList.h"
#include "agent/customprops/ProcessGroupTechnology.h"

struct Customprops__CustomProperties;

namespace processgroupid {
struct ProcessGroupIdResult;
}

namespace util {
class Log;
}

namespace agent {
namespace communication {
class MessageAllocator;
}

namespace customprops {

// Where the platform readers ask; the defaults are the platforms' own.
struct PlatformEndpoints {
    std::string gceMetadataBaseUrl;
    // The directory below which the Kubernetes service account is read (empty: live).
    std::string kubernetesRoot;

    PlatformEndpoints();
};

class CustomPropertiesMsgBuilder {
public:
    // processGroupIdData and log (may be null) must outlive the builder. A
    // "VCAP_SERVICES" that cannot be read gives no Cloud Foundry labels and
    // one info line; construction never fails on it.
    CustomPropertiesMsgBuilder(const processgroupid::ProcessGroupIdResult& processGroupIdData, util::Log* log,
                               const PlatformEndpoints& endpoints = PlatformEndpoints());
    CustomPropertiesMsgBuilder(const CustomPropertiesMsgBuilder&) = delete;
    CustomPropertiesMsgBuilder& operator=(const CustomPropertiesMsgBuilder&) = delete;

    // Tags, platform data and metadata on the group and the instance; null
    // when there is nothing to send. The caller owns the message. Every build
    // throws communication::OutOfMessageBuffersException when the allocator
    // is exhausted, with nothing left allocated.
    Customprops__CustomProperties* buildTagsMessage(communication::MessageAllocator& allocator) const;
    // The id inputs of the group and of the instance (no entity for an empty
    // list), and in a standalone agent the tags and metadata too; never null.
    Customprops__CustomProperties* buildIdInputsMessage(communication::MessageAllocator& allocator) const;
    // Adds tags, platform data and metadata to message (null: a new one when
    // there is something to add). Returns the message, or null when none was
    // given and nothing was added.
    Customprops__CustomProperties* addTagsAndMetadata(Customprops__CustomProperties* message,
                                                      communication::MessageAllocator& allocator) const;
    // One property per technology, in set order, on the process-group instance.
    Customprops__CustomProperties* buildProcessGroupTechnologiesMessage(
        communication::MessageAllocator& allocator, const ProcessGroupTechnologies& technologies) const;

    // Points the platform readers elsewhere (tests: at 127.0.0.1).
    // Requires: no build has started yet.
    void usePlatformEndpoints(const PlatformEndpoints& endpoints) { endpoints_ = endpoints; }

    const KeyValueMap& getTags() const { return tags_; }
    const KeyValueMap& getCustomProperties() const { return customProperties_; }

private:
    const processgroupid::ProcessGroupIdResult& processGroupIdData_;
    util::Log* log_;
    PlatformEndpoints endpoints_;
    KeyValueMap tags_;
    KeyValueMap customProperties_;
    KeyValueMap cloudFoundryLabels_;
    KeyValueMap cloudFoundryAnnotations_;
};

}  // namespace customprops
}  // namespace agent
