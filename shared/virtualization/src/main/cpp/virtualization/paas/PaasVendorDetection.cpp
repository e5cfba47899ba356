/*
 * Determines the platform and the memory it grants in three steps, each with its own exception
 * guard. detectVendor fills the record, the cgroup limit is read next, and vendorMemoryLimit is
 * asked only when that gave 0. A BaseException in one step is logged and the next step still runs
 * on what was found. The ECS limit travels beside the record in a local variable, from the first
 * step to the last.
 */
#include "virtualization/paas/PaasVendorDetection.h"

#include "util/BaseException.h"
#include "util/DebugLog.h"
#include "util/ExceptionText.h"
#include "util/Log.h"
#include "virtualization/paas/CgroupMemoryLimit.h"
#include "virtualization/paas/gae/AppEngine.h"
#include "virtualization/paas/heroku/Heroku.h"
#include "virtualization/paas/kubernetes/Kubernetes.h"

namespace virtualization {
namespace paas {

namespace {

void logInfo(util::Log* log, const char* prefix, const util::BaseException& error) {
    if (log == nullptr || !log->isEnabled(util::Log::LOG_INFO)) return;
    util::LogStream(log, util::Log::LOG_INFO) << prefix << getExceptionMessage(error);
}

// Step 2: the first vendor check that answers. ECS's limit is kept for the
// memory step.
void detectVendor(PAAS_VENDOR_DATA& data, uint64_t& ecsMemoryLimit, const util::DebugLog* debugLog, bool inKubernetes,
                  const PaasSources& sources) {
    if (azure::isAppService()) {
        // The vendor is set before its details are fetched, so it stays known if that call throws.
        data.vendor = PAAS_VENDOR_AZURE_WEBSITES;
        data.appService = azure::getAppServiceData(debugLog);
        data.isVolatileHost = true;
        data.isVolatileProcessGroupInstance = true;
    } else if (cf::isCloudFoundry()) {
        data.vendor = PAAS_VENDOR_CLOUD_FOUNDRY;
        data.cloudFoundry = cf::getCloudFoundryData(debugLog);
    } else if (gae::isAppEngine()) {
        data.vendor = PAAS_VENDOR_GAE;
    } else if (aws::isAwsLambda()) {
        data.vendor = PAAS_VENDOR_AWS_LAMBDA;
    } else if (heroku::isHeroku(sources.root)) {
        data.vendor = PAAS_VENDOR_HEROKU;
    } else if (inKubernetes) {
        // Asked before anything is stored: if this throws, the vendor stays unknown.
        const bool openShift = kubernetes::isOpenShift(sources.root);
        data.isVolatileProcessGroupInstance = true;
        data.vendor = openShift ? PAAS_VENDOR_OPENSHIFT : PAAS_VENDOR_KUBERNETES;
    } else {
        // Reached only when the earlier checks all said no and the process is not in a pod.
        const std::optional<aws::EcsInfo> ecs = aws::detectEcs(debugLog, sources.ecs);
        if (ecs) {
            data.vendor = ecs->launchType == aws::FARGATE ? PAAS_VENDOR_AWS_ECS_FARGATE : PAAS_VENDOR_AWS_ECS_EC2;
            // A negative limit must become 0 before the cast, which would otherwise make it a huge
            // unsigned number.
            ecsMemoryLimit = ecs->memoryLimit > 0 ? static_cast<uint64_t>(ecs->memoryLimit) : 0;
        }
    }
}

// Step 4: the vendor's own figure.
uint64_t vendorMemoryLimit(PaasVendor vendor, uint64_t ecsMemoryLimit, const util::DebugLog* debugLog,
                           const PaasSources& sources) {
    switch (vendor) {
        case PAAS_VENDOR_AZURE_WEBSITES:
            return azure::getAppServiceMemoryLimit(debugLog);
        case PAAS_VENDOR_CLOUD_FOUNDRY:
            return cf::getMemoryLimit(debugLog);
        case PAAS_VENDOR_OPENSHIFT:
        case PAAS_VENDOR_KUBERNETES:
            return kubernetes::getMemoryLimitMB(sources.root);
        case PAAS_VENDOR_GAE:
            return gae::getAppEngineMemoryLimit();
        case PAAS_VENDOR_AWS_LAMBDA:
            return aws::getLambdaMemoryLimit();
        case PAAS_VENDOR_AWS_ECS_FARGATE:
        case PAAS_VENDOR_AWS_ECS_EC2:
            return ecsMemoryLimit;
        // Heroku and an unknown vendor end here, as they have no figure of their own.
        default:
            return 0;
    }
}

}  // namespace

std::string getExceptionMessage(const std::exception& error) { return util::getExceptionText(error); }

PAAS_VENDOR_DATA get_paas_vendor_data(const util::DebugLog* debugLog, util::Log* log, bool inKubernetes,
                                      const PaasSources& sources) {
    PAAS_VENDOR_DATA data;
    uint64_t ecsMemoryLimit = 0;
    try {
        detectVendor(data, ecsMemoryLimit, debugLog, inKubernetes, sources);
    } catch (const util::BaseException& e) {
        logInfo(log, "get_paas_vendor_data: ", e);
    }
    try {
        // If this throws, memoryLimitMB keeps its initial 0 and the vendor's figure is tried.
        data.memoryLimitMB = getCgroupMemoryLimit(sources.root);
    } catch (const util::BaseException& e) {
        if (debugLog != nullptr && debugLog->isLoggable(util::Log::LOG_DEBUG)) {
            debugLog->logf(util::Log::LOG_DEBUG, "get_paas_vendor_data: cgroup memory: %s",
                           getExceptionMessage(e).c_str());
        }
    }
    // 0 covers a missing file, no limit and a failed read alike; any other figure wins over the
    // vendor's.
    if (data.memoryLimitMB != 0) return data;
    try {
        // After a failed detection the vendor may still be unknown, which simply yields 0.
        data.memoryLimitMB = vendorMemoryLimit(data.vendor, ecsMemoryLimit, debugLog, sources);
    } catch (const util::BaseException& e) {
        logInfo(log, "get_paas_vendor_data: PaaS specific: ", e);
    }
    return data;
}

}  // namespace paas
}  // namespace virtualization
