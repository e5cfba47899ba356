// A host agent for the socket tests: peer.py listening in a scratch
// directory that only the test's user may write, and a client transport
// whose queue name is that socket's path.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mqcomm/ClientMessageQueueTransport.h"
#include "mqcomm/FrameFormat.h"
#include "testsupport/HostAgentPeer.h"
#include "testsupport/RecordingLog.h"
#include "testsupport/ScratchDirectory.h"

namespace mqtest {

class HostAgentFixture : public ::testing::Test {
protected:
    // Below /tmp: a socket's path holds at most 107 bytes, wherever the build lies.
    HostAgentFixture()
        : directory_(testsupport::SHORT_PARENT, "kestrova-mqcomm-hostagent", 0711),
          socketPath_(directory_.at("discovery_entry_point")) {}

    std::unique_ptr<testsupport::HostAgentPeer> startPeer(const std::string& runAs = "", const std::string& path = "") {
        return std::make_unique<testsupport::HostAgentPeer>(KESTROVA_PYTHON3, testsupport::hostAgentPeerScript(),
                                                            mqcomm::frameCheckAddend, path.empty() ? socketPath_ : path,
                                                            runAs);
    }
    std::unique_ptr<mqcomm::ClientMessageQueueTransport> makeTransport(uint64_t capacity = 5000, int32_t mode = 2) {
        return std::make_unique<mqcomm::ClientMessageQueueTransport>(&log_, socketPath_, mode, nullptr, capacity);
    }
    static void send(mqcomm::ClientMessageQueueTransport& transport, const std::string& text) {
        transport.send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    static std::string hex(const std::string& text) { return testsupport::HostAgentPeer::hex(text); }

    testsupport::RecordingLog log_;
    testsupport::ScratchDirectory directory_;
    std::string socketPath_;
};

}  // namespace mqtest
