// A receiving queue whose raw writes follow a script instead of a socket: each
// write finishes at once, short, goes pending, fails, or breaks the connection
// after some bytes; each wait and settle of a pending write does what the
// script says. The bytes accepted are kept per connection, for the peer to cut.
#pragma once

#include <apr_pools.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "mqcomm/ReceivingBufferQueue.h"
#include "util/AprPool.h"

namespace mqtest {

enum class Write { Immediate, Short, Pending, Failed, Broken };
enum class Settle { Complete, Short, StillPending, Failed, Broken };

struct WriteStep {
    Write outcome;
    uint64_t bytes = 0;  // Short and Broken: bytes accepted before it stopped
};

struct SettleStep {
    Settle outcome;
    uint64_t bytes = 0;
};

class ScriptedQueue : public mqcomm::ReceivingBufferQueue {
public:
    ScriptedQueue(apr_pool_t* pool, util::Log* log, uint64_t capacity, int32_t pid = 4711,
                  util::FlagRegistry::BoolHandle debugFlag = nullptr, util::IClockProvider* clock = nullptr)
        : mqcomm::ReceivingBufferQueue("discovery_entry_point", pid, pool, log, std::move(debugFlag), capacity, nullptr,
                                       0, clock),
          connections(1) {}

    // Reaches the queue's own operations for tests.
    using mqcomm::ReceivingBufferQueue::dropOldestElement;
    using mqcomm::SendingBufferQueue::sendBufferedMessages;

    std::deque<WriteStep> writes;
    std::deque<bool> waits;  // false: still running when the wait ends
    std::deque<SettleStep> settles;
    std::vector<std::vector<uint8_t>> connections;
    std::vector<uint64_t> writeLengths;  // length of every sendRawMessage call
    std::vector<std::string> calls;      // "write", "wait", "check" in order

protected:
    bool sendRawMessage(const uint8_t* bytes, uint64_t length, bool& pendingIO, uint64_t& bytesWritten) override {
        calls.push_back("write");
        writeLengths.push_back(length);
        bytesWritten = 0;
        WriteStep step = next(writes, WriteStep{Write::Immediate});
        switch (step.outcome) {
            case Write::Immediate:
                accept(bytes, length);
                bytesWritten = length;
                pendingIO = false;
                return true;
            case Write::Short:
                bytesWritten = std::min(step.bytes, length);
                accept(bytes, bytesWritten);
                pendingIO = false;
                return true;
            case Write::Pending:
                pending_.assign(bytes, bytes + length);
                pendingIO = true;
                return true;
            case Write::Failed:
                pendingIO = false;
                return false;
            case Write::Broken:
                // A broken connection never took the whole frame.
                accept(bytes, std::min(step.bytes, length - 1));
                reconnect();
                pendingIO = false;
                return false;
        }
        return false;
    }

    bool checkPreviousOperationResult(uint64_t expectedBytes, bool& pendingIO, uint64_t& bytesWritten) override {
        calls.push_back("check");
        bytesWritten = 0;
        if (!pendingIO) return false;
        SettleStep step = next(settles, SettleStep{Settle::Complete});
        switch (step.outcome) {
            case Settle::Complete:
                accept(pending_.data(), pending_.size());
                bytesWritten = pending_.size();
                pendingIO = false;
                return bytesWritten == expectedBytes;
            case Settle::Short:
                bytesWritten = std::min<uint64_t>(step.bytes, pending_.size());
                accept(pending_.data(), bytesWritten);
                pendingIO = false;
                return bytesWritten == expectedBytes;
            case Settle::StillPending:
                return false;
            case Settle::Failed:
                pendingIO = false;
                return false;
            case Settle::Broken:
                accept(pending_.data(), std::min<uint64_t>(step.bytes, pending_.size() - 1));
                reconnect();
                pendingIO = false;
                return false;
        }
        return false;
    }

    bool waitForResultOfPreviousOperation(uint64_t) override {
        calls.push_back("wait");
        return next(waits, true);
    }

    uint64_t getConnectionGeneration() const override { return connections.size() - 1; }

private:
    template <class T>
    static T next(std::deque<T>& script, T fallback) {
        if (script.empty()) return fallback;
        T step = script.front();
        script.pop_front();
        return step;
    }
    void accept(const uint8_t* bytes, uint64_t count) {
        connections.back().insert(connections.back().end(), bytes, bytes + count);
    }
    void reconnect() { connections.emplace_back(); }

    std::vector<uint8_t> pending_;
};

}  // namespace mqtest
