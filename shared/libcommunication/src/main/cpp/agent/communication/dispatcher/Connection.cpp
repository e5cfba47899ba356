/*
 * Builds one envelope container in the dispatcher's message allocator, keeps it for the
 * connection's lifetime and refills only its routing headers. A post appends headers to the tenant
 * envelope, packs the whole container into the reused buffer and then clears the list. The
 * connection's lock covers the envelope and the buffer, while a spin lock covers the transport
 * pointer, so the transfer counters can be taken while a post is running.
 */
#include "agent/communication/dispatcher/Connection.h"

#include <apr_thread_mutex.h>

#include "agent/communication/Message.h"
#include "agent/communication/MessageAllocator.h"
#include "agent/communication/dispatcher/CoreDispatcher.h"
#include "protocols/dispatching.pb-c.h"
#include "util/HttpTransport.h"
#include "util/LockGuard.h"

namespace agent {
namespace communication {
namespace dispatcher {

namespace {
constexpr std::size_t BUFFER_INITIAL_CAPACITY = 1024;

using ContainerMessage =
    Message<Protocols__Dispatching__EnvelopeContainer, protocols__dispatching__envelope_container__init>;
using TenantEnvelopeMessage =
    Message<Protocols__Dispatching__TenantEnvelope, protocols__dispatching__tenant_envelope__init>;
using VersionMessage = Message<Protocols__Dispatching__Version, protocols__dispatching__version__init>;
}  // namespace

// The envelope and the version are linked into the container right after their creation, so the
// catch block frees the tree with one call when a later step throws. Registration comes last, so
// the dispatcher cannot reach this part half built.
Connection::Connection(CoreDispatcher& dispatcher, const ConnectionIdentity& identity, bool followsUrlSwitch)
    : dispatcher_(dispatcher),
      buffer_(BUFFER_INITIAL_CAPACITY),
      mutex_(pool_.get(), APR_THREAD_MUTEX_NESTED),
      followsUrlSwitch_(followsUrlSwitch) {
    MessageAllocator& allocator = dispatcher.getMessageAllocator();
    ContainerMessage container = ContainerMessage::create(allocator);
    container_ = container.get();
    try {
        TenantEnvelopeMessage envelope = TenantEnvelopeMessage::create(allocator);
        container.append(allocator, &Protocols__Dispatching__EnvelopeContainer::n_envelope,
                         &Protocols__Dispatching__EnvelopeContainer::envelope, envelope.get());
        tenantEnvelope_ = envelope.get();
        if (!identity.tenantUUID.empty()) {
            envelope.setText(allocator, &Protocols__Dispatching__TenantEnvelope::tenantuuid,
                             identity.tenantUUID.c_str());
        }
        if (!identity.tenantToken.empty()) {
            envelope.setText(allocator, &Protocols__Dispatching__TenantEnvelope::tenanttoken,
                             identity.tenantToken.c_str());
        }
        VersionMessage version = VersionMessage::create(allocator);
        envelope->senderversion = version.get();
        version->major_ = static_cast<std::uint32_t>(identity.version.getMajor());
        version->minor_ = static_cast<std::uint32_t>(identity.version.getMinor());
        version->revision = static_cast<std::uint32_t>(identity.version.getRevision());
        if (!identity.version.getTimestamp().empty()) {
            version.setString(allocator, &Protocols__Dispatching__Version::timestamp,
                              util::EncodedString(identity.version.getTimestamp(), identity.codePage));
        }
    } catch (...) {
        MessageAllocator::freeUnpacked(&container_->base);
        throw;
    }
    dispatcher_.registerConnection(this);
}

Connection::~Connection() {
    // Unregistering comes first: it waits for the registry's mutex, so a URL switch or a shutdown
    // walking the connections is done with this one before its messages are freed.
    dispatcher_.unregisterConnection(this);
    clearMessages();
    MessageAllocator::freeUnpacked(&container_->base);
}

util::HttpTransport* Connection::getTransport() {
    util::LockGuard guard(transportLock_);
    return transport_.get();
}

void Connection::setTransport(std::unique_ptr<util::HttpTransport> transport) {
    {
        util::LockGuard guard(transportLock_);
        transport_.swap(transport);
    }
    // The old transport's handle is cleaned up outside the spin lock.
}

std::uint64_t Connection::takeTransferCounter(util::TransferCounter counter) {
    util::LockGuard guard(transportLock_);
    return transport_ != nullptr ? transport_->takeTransferCounter(counter) : 0;
}

std::size_t Connection::packContainer() {
    const std::size_t size = protobuf_c_message_get_packed_size(&container_->base);
    buffer_.clear();
    // protobuf-c writes without a bounds check, so the full packed size must be reserved first.
    // Afterwards the buffer's position equals the returned size.
    buffer_.reserve(size);
    protobuf_c_message_pack(&container_->base, buffer_.data() + buffer_.position());
    buffer_.advance(size);
    return size;
}

void Connection::clearMessages() noexcept {
    Protocols__Dispatching__TenantEnvelope* envelope = tenantEnvelope_;
    for (std::size_t i = 0; i < envelope->n_message; ++i) {
        MessageAllocator::freeUnpacked(&envelope->message[i]->base);
    }
    if (envelope->message != nullptr) {
        dispatcher_.getMessageAllocator().free(envelope->message);
    }
    // The reset list lets the next append start anew and keeps the destructor's freeUnpacked from
    // freeing the headers a second time. A repeated call finds an empty list and does nothing.
    envelope->message = nullptr;
    envelope->n_message = 0;
}

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
