// One connection of the dispatcher to the server: its HTTP transport and an
// envelope container prepared once (tenant, token, sender version) whose
// routing headers are refilled for every post. Created and owned by the
// dispatcher (or by the caller of createSyncConnection). The connection is a
// lock, held through util::LockGuard<Connection>: it serialises every exchange
// and set-up change, and guards the envelope, the buffer and the transport's use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "util/AprPool.h"
#include "util/GrowingByteBuffer.h"
#include "util/Lock.h"
#include "util/Mutex.h"
#include "util/SpinLock.h"
#include "util/ThreadAnnotations.h"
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
    // Final, so that util::LockGuard<Connection> calls them without the vtable.
    void lock() final KESTROVA_ACQUIRE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { mutex_.lock(); }
    void unlock() final KESTROVA_RELEASE() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { mutex_.unlock(); }
    bool followsUrlSwitch() const { return followsUrlSwitch_; }

    util::HttpTransport* getTransport() KESTROVA_REQUIRES(this) KESTROVA_EXCLUDES(transportLock_);
    void setTransport(std::unique_ptr<util::HttpTransport> transport) KESTROVA_REQUIRES(this)
        KESTROVA_EXCLUDES(transportLock_);
    Protocols__Dispatching__TenantEnvelope* getTenantEnvelope() KESTROVA_REQUIRES(this) { return tenantEnvelope_; }
    util::GrowingByteBuffer& getBuffer() KESTROVA_REQUIRES(this) { return buffer_; }
    // Packs the container into the buffer; returns its size.
    std::size_t packContainer() KESTROVA_REQUIRES(this);
    // Frees every routing header (with its payload) and empties the list.
    void clearMessages() noexcept KESTROVA_REQUIRES(this);

    // Any thread, without the connection's lock, which a post holds for as long
    // as the server takes to answer: one of the transport's transfer sums since
    // it was last taken, reset; 0 without a transport.
    std::uint64_t takeTransferCounter(util::TransferCounter counter) KESTROVA_EXCLUDES(transportLock_);

private:
    util::AprPool pool_;
    CoreDispatcher& dispatcher_;
    // Keeps the transfer counters' readers, which do not hold the connection,
    // apart from a replacement of the transport; the transport itself is
    // used (but for those counters) only under the connection, which a
    // replacement holds too.
    util::SpinLock transportLock_;
    std::unique_ptr<util::HttpTransport> transport_ KESTROVA_GUARDED_BY(transportLock_);
    Protocols__Dispatching__EnvelopeContainer* container_ KESTROVA_PT_GUARDED_BY(this) = nullptr;
    Protocols__Dispatching__TenantEnvelope* tenantEnvelope_ KESTROVA_PT_GUARDED_BY(this) = nullptr;
    util::GrowingByteBuffer buffer_ KESTROVA_GUARDED_BY(this);
    // Guards no field itself: the means of the connection's lock, which guards them.
    util::Mutex mutex_;
    const bool followsUrlSwitch_;
};

// Empties the connection's routing headers when a post ends, however it ends.
class ClearMessagesOnExit {
public:
    // Requires: the guard lives inside the scope that holds the connection.
    explicit ClearMessagesOnExit(Connection& connection) KESTROVA_REQUIRES(connection) : connection_(connection) {}
    ~ClearMessagesOnExit() { connection_.clearMessages(); }
    ClearMessagesOnExit(const ClearMessagesOnExit&) = delete;
    ClearMessagesOnExit& operator=(const ClearMessagesOnExit&) = delete;

private:
    Connection& connection_;
};

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
