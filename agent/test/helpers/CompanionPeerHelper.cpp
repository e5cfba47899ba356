// The companion's receiver against a connection of another user: a child
// running as the user nobody connects and writes a frame, which must never
// reach a receiver; the connection is closed unread. A frame of this user
// then passes. Prints key=value; exit 0 when the helper got that far.
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "../ClusterTestSupport.h"
#include "agent/multiprocess/SocketCompanionReceiver.h"
#include "testsupport/ForkHelpers.h"
#include "testsupport/RecordingLog.h"

int main() {
    testsupport::RecordingLog log;
    clustertest::RecordingReceiver commands(3);
    agent::multiprocess::SocketCompanionReceiver receiver(&log, nullptr);
    const std::string name = clustertest::uniqueSocketName("peer");
    receiver.setSocketPath(name);
    receiver.registerReceiver(&commands);
    receiver.start();
    if (!clustertest::eventually([&receiver] { return receiver.isListening(); })) return 2;
    std::fflush(stdout);
    const pid_t stranger = testsupport::forkChild([&name] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 2;
        clustertest::RawConnection connection(name);
        if (!connection.connected()) return 3;
        static_cast<void>(connection.write(clustertest::frame(3, "from nobody")));
        return connection.closedByPeer() ? 0 : 4;
    });
    const testsupport::ChildStatus status = testsupport::waitForChild(stranger, std::chrono::seconds(20));
    clustertest::RawConnection own(name);
    const bool written = own.write(clustertest::frame(3, "from the cluster"));
    const std::vector<std::string> bodies = commands.await(1);
    receiver.stop();
    std::printf("strangerClosed=%d refusedLogged=%d bodies=%zu first=%s written=%d\n", status.exitedWith(0) ? 1 : 0,
                log.contains("only user 0 may connect") ? 1 : 0, bodies.size(),
                bodies.empty() ? "" : bodies.front().c_str(), written ? 1 : 0);
    return 0;
}
