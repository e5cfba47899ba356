// The result of every cloud detection and of the cloud detection driver: the
// cloud's number and the metadata parts that were read. A plain value owned by
// its holder; an empty one has cloudType 0 and no parts.
#pragma once

#include <cstdint>
#include <optional>

#include "virtualization/cloud/azure/AzureMetadata.h"
#include "virtualization/cloud/ec2/Ec2Metadata.h"
#include "virtualization/cloud/gce/GceMetadata.h"

namespace virtualization {
namespace cloud {

// Numbered like the protocol's cloud types.
enum CloudType : int32_t {
    CLOUD_TYPE_UNKNOWN = 0,
    CLOUD_TYPE_EC2 = 1,
    CLOUD_TYPE_AZURE = 2,
    CLOUD_TYPE_OPENSTACK = 3,
    CLOUD_TYPE_ORACLE = 4,
    CLOUD_TYPE_GOOGLE_COMPUTE_ENGINE = 5,
};

struct CLOUD_DATA {
    int32_t cloudType = CLOUD_TYPE_UNKNOWN;
    std::optional<ec2::Ec2Metadata> ec2;
    std::optional<azure::AzureMetadata> azure;
    std::optional<gce::GceMetadata> gce;
};

}  // namespace cloud
}  // namespace virtualization
