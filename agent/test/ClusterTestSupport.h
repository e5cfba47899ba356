// What the cluster transport tests share: a unique abstract socket name per
// test (parallel runs never meet), a companion-side receiver that records
// every body it gets, raw worker connections that write bytes as the test
// splits them, and a worker command built from given bytes.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <apr_time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/multiprocess/AbstractSocketAddress.h"
#include "agent/multiprocess/CompanionEventReceiverBase.h"
#include "agent/multiprocess/IWorkerEventSender.h"
#include "agent/multiprocess/WorkerEventBase.h"

namespace clustertest {

inline std::string uniqueSocketName(const char* what) {
    static std::atomic<int> counter{0};
    return std::string("kestrova_test_") + what + "_" + std::to_string(::getpid()) + "_" +
           std::to_string(counter.fetch_add(1)) + "_" + std::to_string(apr_time_now());
}

// Records (command id, body) of every frame it gets; throws for a body "throw".
class RecordingReceiver : public agent::multiprocess::CompanionEventReceiverBase {
public:
    explicit RecordingReceiver(std::int32_t commandId) : commandId_(commandId) {}
    void process(const apr_byte_t* body, std::size_t length) override {
        std::string text(reinterpret_cast<const char*>(body), length);
        if (text == "throw") throw std::runtime_error("receiver refused the body");
        std::lock_guard<std::mutex> guard(mutex_);
        bodies_.push_back(std::move(text));
        changed_.notify_all();
    }
    std::int32_t getCommandId() const override { return commandId_; }

    // The bodies once at least count arrived, or what arrived within the time.
    std::vector<std::string> await(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, timeout, [this, count] { return bodies_.size() >= count; });
        return bodies_;
    }
    std::vector<std::string> bodies() {
        std::lock_guard<std::mutex> guard(mutex_);
        return bodies_;
    }

private:
    const std::int32_t commandId_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> bodies_;
};

// A frame: length, command id, body.
inline std::string frame(std::int32_t commandId, const std::string& body) {
    const std::uint32_t length = static_cast<std::uint32_t>(body.size() + 4);
    std::string bytes(8, '\0');
    std::memcpy(&bytes[0], &length, 4);
    std::memcpy(&bytes[4], &commandId, 4);
    return bytes + body;
}

inline std::string header(std::uint32_t length) { return std::string(reinterpret_cast<const char*>(&length), 4); }

// A worker connection written by hand.
class RawConnection {
public:
    // Retries while the companion's socket is not listening yet.
    explicit RawConnection(const std::string& name) {
        const sockaddr_un address = agent::multiprocess::makeAbstractAddress(name);
        for (int attempt = 0; attempt < 200; ++attempt) {
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address),
                          agent::multiprocess::ABSTRACT_ADDRESS_LENGTH) == 0) {
                return;
            }
            ::close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    bool write(const std::string& bytes) {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t count = ::send(fd_, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
            if (count <= 0) return false;
            written += static_cast<std::size_t>(count);
        }
        return true;
    }
    // Whether the companion closed the connection within the time.
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            char byte;
            const ssize_t count = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
            if (count == 0) return true;
            if (count < 0 && errno != EAGAIN) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    int fd_ = -1;
};

// A worker command of fixed bytes.
class BytesCommand : public agent::multiprocess::WorkerEventBase {
public:
    BytesCommand(std::int32_t commandId, std::string body) : commandId_(commandId), body_(std::move(body)) {}
    bool send(agent::multiprocess::IWorkerEventSender* sender) override {
        std::vector<apr_byte_t>& buffer = sender->startCommand(commandId_);
        buffer.insert(buffer.end(), body_.begin(), body_.end());
        return sender->flush();
    }
    const std::string& body() const { return body_; }

private:
    std::int32_t commandId_;
    std::string body_;
};

// Waits until the condition holds or the time is up.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace clustertest
