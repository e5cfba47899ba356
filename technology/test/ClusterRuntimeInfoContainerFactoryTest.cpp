// The cluster runtime info container built from a webserver configuration.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "technology/ws/config/ClusterRuntimeInfoContainerFactory.h"
#include "technology/ws/config/WebserverConfiguration.h"

namespace technology {
namespace ws {
namespace config {
namespace {

TEST(ClusterRuntimeInfoContainerFactoryTest, TheContainerHoldsTheConfigurationsIds) {
    WebserverConfiguration config;
    EXPECT_EQ(static_cast<std::uint32_t>(createClusterRuntimeInfoContainer(config)->getClusterId()), 4294967295u);

    config.serverIds.get() = {7, 8, 9};
    config.clusterId.get() = 31;
    const auto container = createClusterRuntimeInfoContainer(config);
    config.serverIds.get().clear();  // a copy, not a view
    std::vector<std::int32_t> ids;
    container->getServerIds(ids);
    EXPECT_EQ(ids, (std::vector<std::int32_t>{7, 8, 9}));
    EXPECT_EQ(container->getClusterId(), 31);
    EXPECT_EQ(container->getServerIdByIndexCode(-2), 8);
}

}  // namespace
}  // namespace config
}  // namespace ws
}  // namespace technology
