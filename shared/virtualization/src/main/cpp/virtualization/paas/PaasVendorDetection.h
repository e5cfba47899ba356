// PaaS vendor detection: asks the vendor checks in a fixed order (App Service,
// Cloud Foundry, App Engine, Lambda, Heroku, then OpenShift/Kubernetes inside
// a pod or ECS outside one), keeps the first that answers and determines the
// memory the platform grants, the cgroup's limit before the vendor's figure.
// No state; the OSI module runs it once on a detection thread of its own.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "virtualization/paas/aws/Aws.h"
#include "virtualization/paas/azure/AppService.h"
#include "virtualization/paas/cf/CloudFoundry.h"

namespace util {
class DebugLog;
class Log;
}  // namespace util

namespace virtualization {
namespace paas {

// Numbered as protocols.global.PAAS_VENDOR_TYPE.
enum PaasVendor : int32_t {
    PAAS_VENDOR_UNKNOWN = 0,
    PAAS_VENDOR_AZURE_WEBSITES = 1,
    PAAS_VENDOR_CLOUD_FOUNDRY = 2,
    PAAS_VENDOR_OPENSHIFT = 3,
    PAAS_VENDOR_HEROKU = 4,
    PAAS_VENDOR_KUBERNETES = 5,
    PAAS_VENDOR_GAE = 6,
    PAAS_VENDOR_AWS_LAMBDA = 7,
    PAAS_VENDOR_AWS_ECS_FARGATE = 8,
    PAAS_VENDOR_AWS_ECS_EC2 = 9,
};

struct PAAS_VENDOR_DATA {
    PaasVendor vendor = PAAS_VENDOR_UNKNOWN;
    // MiB; 0 unknown or unlimited.
    uint64_t memoryLimitMB = 0;
    bool isVolatileHost = false;
    bool isVolatileProcessGroupInstance = false;
    // Only for vendor 1 and 2.
    std::optional<azure::AppServiceData> appService;
    std::optional<cf::CloudFoundryData> cloudFoundry;
};

// Where the checks read; only tests change the defaults.
struct PaasSources {
    // The directory below which /sys, /app and the service account are read
    // (empty: live).
    std::string root;
    aws::EcsSources ecs;
};

// inKubernetes: the process runs in a Kubernetes pod (its process-group inputs
// hold an item of input key 44, PGI_KEY_KUBERNETES_BASEPODNAME). Agent exceptions of the vendor checks and
// of the vendor's memory figure leave info lines "get_paas_vendor_data: ..." in
// log (may be null), those of the cgroup reader a debug line; what was found
// before stays. Other exceptions pass on.
PAAS_VENDOR_DATA get_paas_vendor_data(const util::DebugLog* debugLog, util::Log* log, bool inKubernetes,
                                      const PaasSources& sources = PaasSources());

// The message of one of ours, else what().
std::string getExceptionMessage(const std::exception& error);

}  // namespace paas
}  // namespace virtualization
