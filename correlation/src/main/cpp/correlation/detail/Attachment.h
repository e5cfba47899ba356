// The base of every attachment kind: a typed record a sensor hangs on one trace
// node (a web request, a statement, an exception, ...). It holds the state the
// engine keeps for every kind (handle, owner trace, lock word, serial number,
// multi count, host-name field, marks) and the operations every kind answers:
// identity, field setting by id, log text and the writing of its node-message
// sub-message. Created and destroyed by the attachment pool; whoever reads or
// writes its fields holds its lock (the operations themselves take no lock).
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "correlation/Types.h"
#include "util/BlockStock.h"
#include "util/CompactSpinLock.h"
#include "util/HashableString.h"
#include "util/IpContainer.h"

namespace correlation {

class AttachmentValue;
class Correlation;
class Node;
struct NodeMessageEncoder;

// The decimal text of a field id (negative ids with their minus sign).
std::string fieldIdToString(ATTACHMENT_FIELD_ID id);

class Attachment {
public:
    // The host-name field of a kind that names no remote host.
    static constexpr ATTACHMENT_FIELD_ID NO_HOSTNAME_FIELD = INT32_MIN;

    Attachment()
        : handle_(0),
          ownerTrace_(0),
          serialNo_(0),
          multiCount_(0),
          hostnameFieldId_(NO_HOSTNAME_FIELD),
          global_(false),
          changed_(true),
          resolutionPending_(false) {}
    virtual ~Attachment() = default;
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    // Attachments come and go with every traced request: their blocks are kept
    // for reuse (the sized form gets the size of the most derived class).
    static void* operator new(std::size_t size) { return util::BlockStock::take(size); }
    static void operator delete(void* block, std::size_t size) noexcept { util::BlockStock::give(block, size); }

    // Whether the node writer writes the attachment into this node message.
    virtual bool hasContent(const NodeMessageEncoder& encoder) const;
    // May only be added as the entry attachment of a node.
    virtual bool isEntryOnly() const = 0;
    // The kind's log name (a static text).
    virtual const char* getName() const = 0;
    virtual ATTACHMENT_ID getId() const = 0;
    // Appends the log text; false when the kind has none.
    virtual bool toString(Correlation& correlation, std::ostream& out) const;
    // Appends "<name>: '<value>'" of one field; false when the kind does not dump it.
    virtual bool dumpField(Correlation& correlation, ATTACHMENT_FIELD_ID id, std::ostream& out) const;
    // The field's name, or the id's decimal text for an id the kind does not name.
    virtual std::string getFieldName(ATTACHMENT_FIELD_ID id) const;
    virtual uint64_t getAggregationHash(Correlation& correlation);
    virtual void aggregateAsOther(Correlation& correlation);
    // Stores one field. Throws std::invalid_argument for an id the kind does not
    // accept or a value of the wrong kind; the attachment is then unchanged.
    // Does not set the changed mark: the caller does after a successful call.
    virtual void setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) = 0;
    // Writes the kind's sub-message into the node message and clears what the
    // kind sends once.
    virtual void fillProtostream(NodeMessageEncoder& encoder) = 0;
    // Every field setting is logged and the full log text printed when writing.
    virtual bool isVerboseLogged() const;
    // Host-name resolution (the host-name resolvable kinds answer these).
    virtual bool getHostname(util::HashableString& out) const;
    virtual bool hostnameContainsPort() const;
    virtual bool isResolved() const;
    virtual void setResolvedEndpoint(const util::IpContainer::Ptr& endpoint);
    virtual void setPortNo(int32_t port);
    virtual std::string endpointToString() const;
    virtual void applyAggregationMechanism(Correlation& correlation, const Node& node);
    // The key the sampling analyzers group paths by; 0 for none.
    virtual uint64_t getSamplingKey(Correlation& correlation);
    // Written only into a node message of a node that has ended.
    virtual bool requiresFinishedNode() const;
    // Whether the node of a pool or statement attachment may be sent without its exit.
    virtual bool allowsMissingExit() const { return true; }

    // Throws std::invalid_argument "invalid ATTACHMENT_FIELD_ID <id> passed to
    // "<name>"" without touching the attachment.
    [[noreturn]] static void throwInvalidFieldId(const Attachment& attachment, ATTACHMENT_FIELD_ID id);

    HAttachment getHandle() const { return handle_.load(std::memory_order_relaxed); }
    void setHandle(HAttachment handle) { handle_.store(handle, std::memory_order_relaxed); }
    // The trace that handed the attachment's address out directly (0 while none did).
    HTessline getOwnerTrace() const { return ownerTrace_.load(std::memory_order_relaxed); }
    void setOwnerTrace(HTessline trace) { ownerTrace_.store(trace, std::memory_order_relaxed); }
    SerialNo getSerialNo() const { return serialNo_.load(std::memory_order_relaxed); }
    void setSerialNo(SerialNo serialNo) { serialNo_.store(serialNo, std::memory_order_relaxed); }
    // Non-zero while more than one node holds the attachment: it is always written.
    int32_t getMultiCount() const { return multiCount_.load(std::memory_order_acquire); }
    void addUse() { multiCount_.fetch_add(1, std::memory_order_acq_rel); }
    void removeUse() { multiCount_.fetch_sub(1, std::memory_order_acq_rel); }
    // The field whose string value is the remote host's name; NO_HOSTNAME_FIELD for none.
    ATTACHMENT_FIELD_ID getHostnameFieldId() const { return hostnameFieldId_; }
    bool isGlobal() const { return global_.load(std::memory_order_relaxed); }
    void setGlobal(bool global) { global_.store(global, std::memory_order_relaxed); }
    // Data not yet written into a node message.
    bool isChanged() const { return changed_.load(std::memory_order_relaxed); }
    void setChanged(bool changed) { changed_.store(changed, std::memory_order_relaxed); }
    // Host-name resolution is still to be done.
    bool isResolutionPending() const { return resolutionPending_.load(std::memory_order_relaxed); }
    void setResolutionPending(bool pending) { resolutionPending_.store(pending, std::memory_order_relaxed); }

    // The attachment's lock: one compare-and-swap to take it without waiting.
    // Taken in one function and released in another (the sub-path's lookups
    // return the attachment locked), which the analysis cannot follow.
    [[nodiscard]] bool tryLock() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { return lockWord_.tryLock(); }
    void lock() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { lockWord_.lock(); }
    void unlock() KESTROVA_NO_THREAD_SAFETY_ANALYSIS { lockWord_.unlock(); }

protected:
    // For the constructors of the host-name resolvable kinds.
    void setHostnameFieldId(ATTACHMENT_FIELD_ID id) { hostnameFieldId_ = id; }

private:
    std::atomic<HAttachment> handle_;
    std::atomic<HTessline> ownerTrace_;
    // Guards no field of its own: the word of the attachment's lock, which
    // guards the kinds' content.
    util::CompactSpinLock lockWord_;
    std::atomic<SerialNo> serialNo_;
    std::atomic<int32_t> multiCount_;
    ATTACHMENT_FIELD_ID hostnameFieldId_;
    std::atomic<bool> global_;
    std::atomic<bool> changed_;
    std::atomic<bool> resolutionPending_;
};

}  // namespace correlation
