// What the file transfer tests share: an agent initialised against the test
// server (its log at info level in a scratch storage), files of random bytes,
// a waiter for a job's finished callback, and the server's reassembled
// archives checked with unzip.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "AgentTestSupport.h"
#include "RecordingAgent.h"
#include "agent/communication/BaseMessageContext.h"
#include "agent/communication/Dispatcher.h"
#include "agent/communication/Message.h"
#include "protocols/dispatching.pb-c.h"
#include "testserver/TestServer.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchDirectory.h"

namespace agenttest {

// Bytes that do not compress, so archive sizes follow file sizes.
inline std::string randomBytes(std::size_t size, unsigned seed = 7) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
    return bytes;
}

inline void writeBinary(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What a shell command line prints.
inline std::string shellOutput(const std::string& command) { return testsupport::runShell(command).output; }

// The value of a job's finished callback, once it was called.
class FinishedWaiter {
public:
    std::function<void(bool)> callback() {
        return [this](bool success) {
            std::lock_guard<std::mutex> guard(mutex_);
            result_ = success;
            changed_.notify_all();
        };
    }
    std::optional<bool> wait(std::chrono::seconds timeout = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [this] { return result_.has_value(); });
        return result_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<bool> result_;
};

class FileTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.start();
        agent_ = std::make_unique<RecordingAgent>(server_.url());
        agent_->options["storage"] = storage_.path();
        agent_->options["loglevel"] = "info";
        agent_->options["loglevelcon"] = "none";
        ASSERT_TRUE(agent_->initialize());
    }
    void TearDown() override {
        if (agent_) agent_->shutdown(false);
        agent_.reset();
        server_.stop();
    }

    agent::communication::MessageAllocator& allocator() { return agent_->getDispatcher()->getMessageAllocator(); }

    std::string logText() { return testsupport::readFile(agent_->getLog()->getCurrentFilePath()); }

    // The reassembled archive of a transfer, written to a file.
    std::string savedArchive(std::int64_t handleId) {
        const std::optional<testserver::FileTransfer> transfer = server_.fileTransfers().transfer(handleId);
        if (!transfer) return std::string();
        const std::string path = files_.at("upload-" + std::to_string(handleId) + ".zip");
        writeBinary(path, transfer->bytes);
        return path;
    }

    testserver::TestServer server_;
    testsupport::ScratchDirectory storage_{"kestrova-file-transfer"};
    testsupport::ScratchDirectory files_{"kestrova-file-transfer-files"};
    std::unique_ptr<RecordingAgent> agent_;
};

}  // namespace agenttest
