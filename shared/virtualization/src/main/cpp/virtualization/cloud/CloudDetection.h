// The cloud detection driver: runs the Azure, EC2 and Google Compute Engine
// detections side by side, each on a thread of its own, and keeps the first
// (in that order) that found its cloud. No state between calls; any thread
// except the JavaScript thread (a call takes as long as the slowest detection).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "util/FlagRegistry.h"
#include "virtualization/cloud/CloudData.h"
#include "virtualization/cloud/azure/AzureMetadata.h"
#include "virtualization/cloud/ec2/Ec2Detection.h"
#include "virtualization/cloud/gce/GceMetadata.h"

namespace util {
class DebugLog;
class Log;
}  // namespace util

namespace virtualization {
namespace cloud {

// Where the detections read; only tests change the defaults.
struct CloudSources {
    azure::AzureSources azure;
    ec2::Ec2Sources ec2;
    std::string gceBaseUrl = gce::GCE_METADATA_BASE_URL;
};

// The first detected cloud with its metadata, or an empty result. hintBased
// selects EC2's classification by local hints. An agent exception of a
// detection gives the empty result and an info line "get_cloud_data: ..." in
// log (may be null); the call returns only after all three threads ended.
CLOUD_DATA get_cloud_data(const util::DebugLog* debugLog, util::Log* log, bool hintBased,
                          const CloudSources& sources = CloudSources());

// get_cloud_data with the flag "debugDisableZEB11890VirtualizationDetectionNative"
// read once (a null handle counts as off).
CLOUD_DATA detectCloud(const util::DebugLog* debugLog, util::Log* log, const util::FlagRegistry::BoolHandle& hintBased,
                       const CloudSources& sources = CloudSources());

namespace detail {
// The driver over any detections, started in order and taken in order.
CLOUD_DATA runDetections(const std::vector<std::function<CLOUD_DATA()>>& detections, const util::DebugLog* debugLog,
                         util::Log* log);
}  // namespace detail

}  // namespace cloud
}  // namespace virtualization
