// Runs system providers in a process of its own, because the part switches
// it exercises last for the life of the process. Prints "key=value" lines.
//   SystemMetricsPartHelper permanent
//     a provider over an empty tree fails the core counts permanently; a second
//     provider there and one over the live system no longer read them.
//   SystemMetricsPartHelper network-counters
//     (under `unshare -rnm`) mounts the namespace's sysfs, adds a veth pair,
//     sends a datagram through it and prints the provider's byte counters
//     with those of /proc/net/dev read before and after.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "osmetrics/SystemMetricsProvider.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"
#include "util/FlagRegistry.h"

namespace sm = osmetrics::system_metric;

namespace {

int permanent() {
    testsupport::ScratchDirectory empty("kestrova-osmetrics");
    util::FlagRegistry registry;
    testsupport::RecordingLog log;
    osmetrics::ProviderOptions options;
    options.root = empty.path();
    osmetrics::SystemMetricsProvider first(&log, {}, nullptr, "SystemMetricsProvider", options);
    std::printf("first.coreCounts=%s\n", first.refreshAll().coreCountsResult.getMessage().c_str());
    osmetrics::SystemMetricsProvider second(&log, {}, nullptr, "SystemMetricsProvider", options);
    std::printf("second.coreCounts=%s\n", second.refreshAll().coreCountsResult.getMessage().c_str());
    osmetrics::SystemMetricsProvider live(&log, {}, nullptr, "SystemMetricsProvider");
    live.setDebugFlag(registry.getBoolFlag("debugHostMetricsNative", true));
    const osmetrics::SystemMetrics metrics = live.refreshAll();
    std::printf("live.coreCounts=%s\n", metrics.coreCountsResult.getMessage().c_str());
    std::printf("live.memory=%s\n", metrics.memoryResult.getMessage().c_str());
    std::printf("live.coreCountLine=%zu\n", log.count("CoreCount = "));
    std::printf("unrecoverable=%zu\n", log.count("5:Unrecoverable error"));
    for (const std::string& line : log.lines()) {
        if (line.compare(0, 2, "5:") == 0) std::printf("warning=%s\n", line.c_str());
    }
    return 0;
}

// Received and transmitted bytes per interface.
std::map<std::string, std::pair<unsigned long long, unsigned long long>> netDev() {
    std::map<std::string, std::pair<unsigned long long, unsigned long long>> counters;
    std::ifstream in("/proc/net/dev");
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        std::istringstream values(line.substr(colon + 1));
        unsigned long long fields[9] = {};
        for (unsigned long long& field : fields) values >> field;
        counters[name] = {fields[0], fields[8]};
    }
    return counters;
}

int networkCounters() {
    if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
        std::printf("error=mount sysfs: %s\n", std::strerror(errno));
        return 1;
    }
    if (std::system("ip link add k0 type veth peer name k1 && ip link set k0 up && ip link set k1 up && "
                    "ip addr add 10.9.0.1/24 dev k0 && ip addr add 10.9.0.2/24 dev k1") != 0) {
        std::printf("error=no veth pair\n");
        return 1;
    }
    // A datagram to an address of the namespace's own subnet that nobody has:
    // its address resolution goes out through k0 and arrives on k1.
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(9);
    inet_pton(AF_INET, "10.9.0.3", &target.sin_addr);
    const char payload[] = "kestrova";
    for (int i = 0; i < 3; ++i) {
        sendto(sock, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
        usleep(200000);
    }
    close(sock);
    osmetrics::SystemMetricsProvider provider(nullptr, {}, nullptr, "SystemMetricsProvider");
    const auto before = netDev();
    const osmetrics::SystemMetrics metrics = provider.refresh(sm::LINUX_MASK, false, false, true);
    const auto after = netDev();
    std::printf("result=%s\n", metrics.interfacesResult.getMessage().c_str());
    for (const char* name : {"k0", "k1", "lo"}) {
        const auto found = metrics.interfaces.find(name);
        if (found == metrics.interfaces.end()) {
            std::printf("%s.missing=1\n", name);
            continue;
        }
        std::printf("%s=%lld %lld %llu %llu %llu %llu\n", name, static_cast<long long>(found->second.receivedBytes),
                    static_cast<long long>(found->second.transmittedBytes), before.at(name).first, after.at(name).first,
                    before.at(name).second, after.at(name).second);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "permanent") return permanent();
    if (mode == "network-counters") return networkCounters();
    std::fprintf(stderr, "usage: SystemMetricsPartHelper permanent | network-counters\n");
    return 2;
}
