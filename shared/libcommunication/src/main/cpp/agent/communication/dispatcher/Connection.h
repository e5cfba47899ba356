// One connection of the dispatcher to the server: its HTTP transport and an
// envelope container prepared once (tenant, token, sender version) whose
// routing headers are refilled for every post. Created and owned by the
// dispatcher (or by the caller of createSyncConnection); its mutex, taken
// through lock/unlock, serialises every exchange and set-up change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "util/AprPool.h"
#include "util/GrowingByteBuffer.h"
#include "util/Lock.h"
#include "util/Mutex.h"
#include "util/SpinLock.h"
#include "util/Version.h"

struct Protocols__Dispatching__EnvelopeContainer;
struct Protocols__Dispatching__TenantEnvelope;

namespace util {
class HttpTransport;
enum class TransferCounter;
}  // namespace util

namespace agent {
namespace communication {
namespace dispatcher {

class CoreDispatcher;

// The identity every envelope of a connection carries.
struct ConnectionIdentity {
    std::string tenantUUID;
    std::string tenantToken;
    util::Version version{"-1"};
    std::uint16_t codePage = 0;
};

// The dispatcher reaches a registered connection from other threads until the
// base destructor unregisters it, so it uses only this base part, and never
// through the vtable: a derived part may already be gone by then.
class Connection : public util::Lock {
public:
    // Registers itself with the dispatcher. Throws OutOfMessageBuffersException
    // when the allocator cannot hold the container. URL switching moves only
    // connections made with followsUrlSwitch.
    Connection(CoreDispatcher& dispatcher, const ConnectionIdentity& identity, bool followsUrlSwitch = true);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The connection is the capability callers hold; its mutex is the means.
    void lock() final KESTROVA_ACQUIRE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { mutex_.lock(); }
    void unlock() final KESTROVA_RELEASE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { mutex_.unlock(); }
    bool followsUrlSwitch() const { return followsUrlSwitch_; }

    // Requires (for all below): the connection is locked.
    util::HttpTransport* getTransport() const { return transport_.get(); }
    void setTransport(std::unique_ptr<util::HttpTransport> transport);
    Protocols__Dispatching__TenantEnvelope* getTenantEnvelope() const { return tenantEnvelope_; }
    util::GrowingByteBuffer& getBuffer() { return buffer_; }
    // Packs the container into the buffer; returns its size.
    std::size_t packContainer();
    // Frees every routing header (with its payload) and empties the list.
    void clearMessages() noexcept;

    // Any thread, without the connection's lock, which a post holds for as long
    // as the server takes to answer: one of the transport's transfer sums since
    // it was last taken, reset; 0 without a transport.
    std::uint64_t takeTransferCounter(util::TransferCounter counter);

private:
    util::AprPool pool_;
    CoreDispatcher& dispatcher_;
    // Replaced under both locks; read under either.
    std::unique_ptr<util::HttpTransport> transport_;
    util::SpinLock transportLock_;
    Protocols__Dispatching__EnvelopeContainer* container_ = nullptr;
    Protocols__Dispatching__TenantEnvelope* tenantEnvelope_ = nullptr;
    util::GrowingByteBuffer buffer_;
    util::Mutex mutex_;
    const bool followsUrlSwitch_;
};

// Empties the connection's routing headers when a post ends, however it ends.
class ClearMessagesOnExit {
public:
    explicit ClearMessagesOnExit(Connection& connection) : connection_(connection) {}
    ~ClearMessagesOnExit() { connection_.clearMessages(); }
    ClearMessagesOnExit(const ClearMessagesOnExit&) = delete;
    ClearMessagesOnExit& operator=(const ClearMessagesOnExit&) = delete;

private:
    Connection& connection_;
};

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
