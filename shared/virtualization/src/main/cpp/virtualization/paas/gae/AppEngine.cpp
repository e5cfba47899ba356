/*
 * Detects Google App Engine and reports its memory limit and descriptive variables. Detection
 * needs every variable to be set, while getAppEngineData collects whichever are there.
 */
#include "virtualization/paas/gae/AppEngine.h"

#include "util/Environment.h"
#include "virtualization/paas/MemoryLimit.h"

namespace virtualization {
namespace paas {
namespace gae {

namespace {
const char MEMORY[] = "GAE_MEMORY_MB";
// Shared by isAppEngine and getAppEngineData: a name added here becomes a condition for detection
// as well as an entry in the data.
const char* const DESCRIPTIVE[] = {"GAE_INSTANCE", "GAE_SERVICE", "GAE_VERSION", "GOOGLE_CLOUD_PROJECT"};
}  // namespace

bool isAppEngine() {
    for (const char* name : DESCRIPTIVE) {
        if (util::environment::getenv(name) == nullptr) return false;
    }
    return util::environment::getenv(MEMORY) != nullptr;
}

uint64_t getAppEngineMemoryLimit() { return decimalMemoryLimit(util::environment::getenv(MEMORY)); }

std::map<std::string, std::string> getAppEngineData() {
    std::map<std::string, std::string> data;
    for (const char* name : DESCRIPTIVE) {
        const char* value = util::environment::getenv(name);
        if (value != nullptr) data[name] = value;
    }
    return data;
}

}  // namespace gae
}  // namespace paas
}  // namespace virtualization
