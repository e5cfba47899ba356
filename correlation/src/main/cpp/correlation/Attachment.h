// The base of the attachments that hang on trace nodes, with the operations
// and the per-attachment state the tracing core uses: handle, owner trace,
// lock word, serial number, in-use count, host-name resolution value and
// marks. The attachment kinds derive from it. An attachment belongs to one
// sub-path's attachment table; its lock word guards its fields against the
// sender thread, the in-use word keeps it alive while a caller holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "correlation/Types.h"
#include "util/SpinLock.h"

namespace correlation {

class AttachmentValue;

class Attachment {
public:
    static constexpr int32_t NO_RESOLUTION_PENDING = INT32_MIN;
    static constexpr ATTACHMENT_FIELD_ID NO_HOSTNAME_FIELD = INT32_MIN;

    Attachment()
        : handle_(0), ownerTrace_(0), lockWord_(0), serialNo_(0), inUse_(0),
          hostnameResolution_(NO_RESOLUTION_PENDING), hostnameFieldId_(NO_HOSTNAME_FIELD), global_(false), changed_(false), resolutionRequested_(false) {}
    virtual ~Attachment() = default;
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    virtual ATTACHMENT_ID getId() const = 0;
    // A static text.
    virtual const char* getName() const = 0;
    // May only be added when its node is entered.
    virtual bool isEntryOnly() const { return false; }
    // Written only once its node is complete.
    virtual bool isExitOnly() const { return false; }
    virtual bool isUplink() const { return false; }
    // Every field setting is logged under the path debug flag.
    virtual bool isVerboseLogged() const { return false; }
    // Whether its node may be sent without its exit.
    virtual bool allowsMissingExit() const { return true; }
    // Sets one field from the value; may throw (an unknown id, a value of the
    // wrong kind). Requires: the caller holds the attachment's lock.
    virtual void setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) = 0;
    // The field's name for log lines; the decimal id where the kind has none.
    virtual std::string getFieldName(ATTACHMENT_FIELD_ID id) const { return std::to_string(id); }
    // The field that carries the host name, NO_HOSTNAME_FIELD when none.
    ATTACHMENT_FIELD_ID getHostnameFieldId() const { return hostnameFieldId_; }

    HAttachment getHandle() const { return handle_.load(std::memory_order_relaxed); }
    void setHandle(HAttachment handle) { handle_.store(handle, std::memory_order_relaxed); }
    HTessline getOwnerTrace() const { return ownerTrace_.load(std::memory_order_relaxed); }
    void setOwnerTrace(HTessline trace) { ownerTrace_.store(trace, std::memory_order_relaxed); }
    SerialNo getSerialNo() const { return serialNo_.load(std::memory_order_relaxed); }
    void setSerialNo(SerialNo serialNo) { serialNo_.store(serialNo, std::memory_order_relaxed); }
    int32_t getInUse() const { return inUse_.load(std::memory_order_acquire); }
    void addUse() { inUse_.fetch_add(1, std::memory_order_acq_rel); }
    void removeUse() { inUse_.fetch_sub(1, std::memory_order_acq_rel); }
    int32_t getHostnameResolution() const { return hostnameResolution_.load(std::memory_order_relaxed); }
    void setHostnameResolution(int32_t value) { hostnameResolution_.store(value, std::memory_order_relaxed); }
    bool isGlobal() const { return global_.load(std::memory_order_relaxed); }
    void setGlobal(bool global) { global_.store(global, std::memory_order_relaxed); }
    bool isChanged() const { return changed_.load(std::memory_order_relaxed); }
    void setChanged(bool changed) { changed_.store(changed, std::memory_order_relaxed); }
    bool isResolutionRequested() const { return resolutionRequested_.load(std::memory_order_relaxed); }
    void setResolutionRequested(bool requested) { resolutionRequested_.store(requested, std::memory_order_relaxed); }

    // The attachment's lock: one compare-and-swap to take it without waiting.
    [[nodiscard]] bool tryLock() { return util::spinTryAcquire(&lockWord_); }
    void lock() { util::spinLockAcquire(&lockWord_); }
    void unlock() { util::SpinLock::unlock(&lockWord_); }

protected:
    void setHostnameFieldId(ATTACHMENT_FIELD_ID id) { hostnameFieldId_ = id; }

private:
    std::atomic<HAttachment> handle_;
    std::atomic<HTessline> ownerTrace_;
    util::SpinWord lockWord_;
    std::atomic<SerialNo> serialNo_;
    std::atomic<int32_t> inUse_;
    std::atomic<int32_t> hostnameResolution_;
    ATTACHMENT_FIELD_ID hostnameFieldId_;
    std::atomic<bool> global_;
    std::atomic<bool> changed_;
    std::atomic<bool> resolutionRequested_;
};

}  // namespace correlation
