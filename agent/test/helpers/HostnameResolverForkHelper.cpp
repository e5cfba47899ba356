// Forks while the host-name resolver's thread runs: the child stops and
// destroys its copy (no thread to join there, and the conditions the parent's
// thread waited on must not be destroyed), the parent's resolver goes on.
// Prints one line from each side; exit status 0 when both behaved.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "../RecordingAgent.h"
#include "agent/HostnameResolver.h"
#include "testsupport/Eventually.h"
#include "testsupport/ForkHelpers.h"

namespace {

bool waitUntilResolved(agent::HostnameResolver& resolver, std::uint64_t key) {
    return testsupport::eventually([&] { return resolver.isResolved(key); });
}

}  // namespace

int main() {
    agenttest::RecordingAgent agent;
    auto resolver = std::make_unique<agent::HostnameResolver>(false, 1200, 1800);
    resolver->start(&agent, nullptr);
    const std::string first = "192.0.2.8";
    if (!resolver->resolve(8, util::EncodedTextView(1209, first)) || !waitUntilResolved(*resolver, 8)) return 2;
    std::fflush(stdout);
    const pid_t child = testsupport::forkChild([&resolver] {
        resolver->stop(true);
        std::printf("child: stopped active=%d\n", resolver->isActive() ? 1 : 0);
        resolver.reset();
        std::fflush(stdout);
        return 0;
    });
    if (child < 0) return 3;
    const testsupport::ChildStatus status = testsupport::waitForChild(child, std::chrono::seconds(10));
    const std::string second = "192.0.2.9";
    if (!resolver->resolve(9, util::EncodedTextView(1209, second)) || !waitUntilResolved(*resolver, 9)) return 4;
    const util::IpContainer::Ptr container = resolver->getIpContainer(9, util::EncodedTextView(1209, second));
    std::printf("parent: child exit=%d resolved=%s\n", status.exitedWith(0) ? 0 : (status.timedOut ? 124 : 1),
                container && container->getAddresses().size() == 1 ? second.c_str() : "none");
    resolver->stop(false);
    return status.exitedWith(0) ? 0 : 5;
}
