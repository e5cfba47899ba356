/*
 * Unwraps the two configuration attributes with get() and passes their values straight to the
 * container's constructor, with no check or conversion on the way.
 */
#include "technology/ws/config/ClusterRuntimeInfoContainerFactory.h"

#include "technology/ws/config/WebserverConfiguration.h"

namespace technology {
namespace ws {
namespace config {

std::unique_ptr<agent::DefaultClusterRuntimeInfoContainer> createClusterRuntimeInfoContainer(
    const WebserverConfiguration& config) {
    return std::make_unique<agent::DefaultClusterRuntimeInfoContainer>(config.serverIds.get(), config.clusterId.get());
}

}  // namespace config
}  // namespace ws
}  // namespace technology
