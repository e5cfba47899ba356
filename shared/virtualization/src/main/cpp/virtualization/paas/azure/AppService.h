// Azure App Service, known and described from its environment variables alone.
// Free functions over the agent's thread-safe environment; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace util {
class DebugLog;
}

namespace virtualization {
namespace paas {
namespace azure {

enum AppServiceSku : int32_t {
    SKU_UNKNOWN = 0,
    SKU_FREE = 1,
    SKU_SHARED = 2,
    SKU_BASIC = 3,
    SKU_STANDARD = 4,
    SKU_PREMIUM = 5
};
enum AppServiceComputeMode : int32_t { COMPUTE_MODE_UNKNOWN = 0, COMPUTE_MODE_SHARED = 1, COMPUTE_MODE_DEDICATED = 2 };

struct AppServiceData {
    std::string regionName;
    std::string hostName;
    std::string siteName;
    AppServiceSku sku = SKU_UNKNOWN;
    AppServiceComputeMode computeMode = COMPUTE_MODE_UNKNOWN;
};

// WEBSITE_SITE_NAME is set (also when empty).
bool isAppService();

// The variables as they stand; unset ones give empty texts and 0. debugLog is
// not used.
AppServiceData getAppServiceData(const util::DebugLog* debugLog);

// The host's physical memory in whole MiB (0 when unknown). debugLog is not used.
uint64_t getAppServiceMemoryLimit(const util::DebugLog* debugLog);

}  // namespace azure
}  // namespace paas
}  // namespace virtualization
