// Runs testing/hostagent/peer.py as the host monitoring agent: it listens on a
// Unix socket, reports every connection and every frame it receives, and
// sends, closes or stalls on command. The test owns it; the test's thread
// drives it while a reader thread collects the peer's lines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/Eventually.h"
#include "util/StdMutex.h"

namespace testsupport {

// testing/hostagent/peer.py of the checkout (KESTROVA_SOURCE_DIR).
std::string hostAgentPeerScript();

class HostAgentPeer {
public:
    struct Frame {
        int connection;
        std::string kind;  // hello, bye, management, none, regular
        int64_t pid;
        std::string payloadHex;
    };

    // Starts the peer and waits until it listens. runAsUser: "" for the test's
    // own user. Throws std::runtime_error when it does not come up.
    HostAgentPeer(const std::string& python, const std::string& peerScript, uint32_t addend,
                  const std::string& socketPath, const std::string& runAsUser = "");
    // Stops the peer (quit, then SIGKILL when it hangs).
    ~HostAgentPeer();
    HostAgentPeer(const HostAgentPeer&) = delete;
    HostAgentPeer& operator=(const HostAgentPeer&) = delete;

    // Sends one command and waits until the peer has carried it out.
    void command(const std::string& line);
    // Waits until the peer has received at least count frames in all.
    [[nodiscard]] bool waitForFrames(size_t count, std::chrono::milliseconds timeout = eventDeadline);
    // Waits until a line starting with prefix has arrived.
    [[nodiscard]] bool waitForLine(const std::string& prefix, std::chrono::milliseconds timeout = eventDeadline);
    // Waits until a frame of the kind (with that payload, when one is given)
    // has arrived; the connection of the last such frame, 0 when none came.
    // Cheap enough to wait on while a backlog of large frames arrives.
    [[nodiscard]] int waitForFrame(const std::string& kind, const std::string& payloadHex = "",
                                   std::chrono::milliseconds timeout = eventDeadline);
    std::vector<Frame> frames() const;
    std::vector<std::string> lines() const;
    size_t count(const std::string& prefix) const;
    pid_t pid() const { return pid_; }

    static std::string hex(const std::string& bytes);
    // The bytes of a frame's payloadHex.
    static std::string bytes(const std::string& hex);

private:
    void readLines();

    pid_t pid_;
    int toPeer_;
    int fromPeer_;
    std::thread reader_;
    mutable util::StdMutex mutex_;
    std::condition_variable_any changed_;
    std::vector<std::string> lines_;
    size_t doneCount_;
};

// The host agent's socket lives in the configuration directory, which a
// process computes once, so a test that talks to a peer of its own runs again
// as a child with QV_VAR_CONFIG_DIR set to a fresh directory. Returns true in
// that child (the test goes on); in the test process it runs the child with
// only the named test (its gtest filter), stores what it did in `child` and
// returns false.
bool inHostAgentChild(const std::string& testName, ChildResult& child);

}  // namespace testsupport
