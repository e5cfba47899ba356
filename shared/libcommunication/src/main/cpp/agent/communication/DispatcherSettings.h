// The options the dispatcher reads from the agent's configuration, taken once
// when it is created. A plain value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace agent {

class Configuration;

namespace communication {

struct DispatcherSettings {
    std::uint64_t bufferSize = 24u << 20;
    std::uint64_t asyncMessageQueueSize = 10u << 20;
    std::uint64_t backupQueueSize = 10u << 20;
    std::uint64_t periodicTaskIntervalMs = 10000;
    // How many URLs the start probes at most; -1: all.
    std::int64_t limitInitialEndpoints = -1;
    std::string proxy;
    // Each ends in "/communication".
    std::vector<std::string> serverUrls;
    std::string serverCertificatePath;
    std::string fullServerCertificatePath;

    // buffersize, asyncmessagequeuesize, backupqueuesize,
    // periodictaskintervalms, limitinitialendpoints, proxy, the server URLs
    // and the two certificate paths.
    static DispatcherSettings fromConfiguration(Configuration& configuration);
};

}  // namespace communication
}  // namespace agent
