/*
 * Describes an Azure App Service site from its environment variables. Texts are copied as they
 * stand, while SKU and compute mode are turned into enum numbers by their place in a name table.
 * The memory limit comes from the platform's physical memory text instead.
 */
#include "virtualization/paas/azure/AppService.h"

#include <cstdlib>
#include <iterator>

#include "util/Environment.h"
#include "util/platform.h"

namespace virtualization {
namespace paas {
namespace azure {

namespace {

std::string variable(const char* name) {
    const char* value = util::environment::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The value's position in names plus one, or 0.
template <std::size_t N>
int32_t numberOf(const std::string& value, const char* const (&names)[N]) {
    // "Basic" stands at index 2 and gives 3, which is SKU_BASIC; an unset variable arrives as
    // empty text, matches no name and gives 0, the unknown value.
    for (std::size_t i = 0; i < N; ++i) {
        if (value == names[i]) return static_cast<int32_t>(i + 1);
    }
    return 0;
}

// The order must follow AppServiceSku from 1 on, because numberOf's result is cast straight to the
// enum.
const char* const SKUS[] = {"Free", "Shared", "Basic", "Standard", "Premium"};
const char* const COMPUTE_MODES[] = {"Shared", "Dedicated"};

}  // namespace

bool isAppService() { return util::environment::getenv("WEBSITE_SITE_NAME") != nullptr; }

AppServiceData getAppServiceData(const util::DebugLog* /*debugLog*/) {
    AppServiceData data;
    data.regionName = variable("REGION_NAME");
    data.hostName = variable("WEBSITE_HOSTNAME");
    data.siteName = variable("WEBSITE_SITE_NAME");
    data.sku = static_cast<AppServiceSku>(numberOf(variable("WEBSITE_SKU"), SKUS));
    data.computeMode = static_cast<AppServiceComputeMode>(numberOf(variable("WEBSITE_COMPUTE_MODE"), COMPUTE_MODES));
    return data;
}

uint64_t getAppServiceMemoryLimit(const util::DebugLog* /*debugLog*/) {
    char text[15];
    util::platform::getPhysicalMemoryText(text, sizeof text);
    // The decimal byte count is shifted down to whole MiB: 2147483648 gives 2048.
    return std::strtoull(text, nullptr, 10) >> 20;
}

}  // namespace azure
}  // namespace paas
}  // namespace virtualization
