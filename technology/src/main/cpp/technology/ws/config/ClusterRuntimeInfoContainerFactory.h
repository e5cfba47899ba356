// Builds the process-local cluster runtime info container from a webserver
// configuration, in any process that holds one. The caller owns the result;
// any thread.
#pragma once

#include <memory>

#include "agent/DefaultClusterRuntimeInfoContainer.h"

namespace technology {
namespace ws {
namespace config {

class WebserverConfiguration;

// A container holding a copy of the configuration's server ids and its
// cluster id.
std::unique_ptr<agent::DefaultClusterRuntimeInfoContainer> createClusterRuntimeInfoContainer(
    const WebserverConfiguration& config);

}  // namespace config
}  // namespace ws
}  // namespace technology
