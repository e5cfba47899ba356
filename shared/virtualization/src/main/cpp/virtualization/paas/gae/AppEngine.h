// Google App Engine, known from its five environment variables. Free
// functions over the agent's thread-safe environment; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace virtualization {
namespace paas {
namespace gae {

// GAE_INSTANCE, GAE_MEMORY_MB, GAE_SERVICE, GAE_VERSION and
// GOOGLE_CLOUD_PROJECT are all set (an empty value counts as set).
bool isAppEngine();
// GAE_MEMORY_MB in MB; 0 when unset, without digits, negative or too large.
uint64_t getAppEngineMemoryLimit();
// Name to value of each set variable among GAE_INSTANCE, GAE_SERVICE,
// GAE_VERSION and GOOGLE_CLOUD_PROJECT.
std::map<std::string, std::string> getAppEngineData();

}  // namespace gae
}  // namespace paas
}  // namespace virtualization
