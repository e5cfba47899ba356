// The engine's attachment access: attachments of the next, the current or a
// given node by handle, direct attachment pointers, and field setting.
#include <cinttypes>
#include <cstring>
#include <exception>

#include "correlation/AttachmentPool.h"
#include "correlation/AttachmentValue.h"
#include "correlation/Correlation.h"
#include "correlation/Node.h"
#include "correlation/SubPath.h"
#include "correlation/SubPathAccess.h"
#include "correlation/detail/Attachment.h"
#include "correlation/detail/CoarseClock.h"
#include "correlation/detail/DiagnosticTexts.h"
#include "correlation/detail/DirectAttachments.h"
#include "correlation/detail/HostnameProcessor.h"
#include "correlation/detail/PathStatistics.h"
#include "correlation/detail/PoolShortageException.h"
#include "util/Log.h"
#include "util/Preconditions.h"

namespace correlation {

namespace {

// Exception texts may quote the caller's values.
std::string quoted(const char* text) { return printableText(text, text == nullptr ? 0 : strlen(text), 1209); }

}  // namespace

// Resolves the handle to a sub-path, lets the target pick the source of the attachment, and
// returns only the attachment's handle. IGNORED_ATTACHMENT means that tracing is off for this
// path, so callers can carry on as if it had worked. Zero means that nothing was found or created:
// no accessible path, a target outside the three cases, or a caught exception.
HAttachment Correlation::getAttachment(HTessline handle, SerialNo serialNo, ATTACHMENT_ID id, int32_t target) {
    if (startupConfig_.disablePathCreation || isIgnoredPathHandle(handle)) return IGNORED_ATTACHMENT;
    SubPathAccess access(true);
    SubPath* path = accessSubPath(handle, access, "getAttachment", false);
    if (path == nullptr) return 0;
    if (path->isIgnored()) return IGNORED_ATTACHMENT;
    // Both are filled by the node lookups below and stay outside the try block, so the cleanup
    // after it also runs when a lookup throws after taking a lock or a node use.
    Node* heldNode = nullptr;
    Attachment* locked = nullptr;
    HAttachment result = 0;
    try {
        Attachment* attachment = nullptr;
        switch (target) {
            case NEXT_NODE_EVENT:
                path->touch(getCoarseClock());
                // This branch sets neither heldNode nor locked, so the cleanup below has nothing
                // to undo for it.
                attachment = getNextNodeEventAttachmentPtr(path, serialNo, id);
                break;
            case CURRENT_NODE:
                attachment = path->getCurrentNodeAttachment(*this, serialNo, id, heldNode, locked);
                break;
            case SPECIFIC_NODE:
                attachment = path->getSpecificNodeAttachment(*this, serialNo, id, locked);
                break;
            default:
                break;
        }
        // The handle has to be read here, while the lock and the node use are still held.
        if (attachment != nullptr) result = attachment->getHandle();
    } catch (const std::exception& error) {
        // An exhausted attachment pool or a kind the factory does not know.
        if (mayWarn()) {
            log_.logf(util::Log::LOG_WARNING, "getAttachment: %s, ATTACHMENT(%d) not created: %s",
                      path->toString().c_str(), static_cast<int>(id), error.what());
        }
    }
    // The lock goes first and the node use second, so this call never keeps an attachment locked
    // after giving up its hold on the node.
    if (locked != nullptr) locked->unlock();
    if (heldNode != nullptr) heldNode->removeUse();
    return result;
}

// Finds or creates the attachment that waits for the node event with this serial number. A pool
// shortage or a refused add is handled here and gives null; other exceptions from the creation
// pass on to getAttachment, which logs them.
Attachment* Correlation::getNextNodeEventAttachmentPtr(SubPath* path, SerialNo serialNo, ATTACHMENT_ID id) {
    KESTROVA_ASSERT_TEXT(path != NULL, "path!=NULL");
    // The lookup comes before the truncation and done checks, so an attachment that already exists
    // is still returned on a truncated path, and a repeated request does not create a second one.
    Attachment* existing = path->getNextNodeAttachment(id, serialNo);
    if (existing != nullptr) return existing;
    if (path->isTruncated()) return nullptr;
    Node* current = path->getCurrentNode();
    // A node whose event is done takes no new attachments for its own serial number. With a
    // current node of serial 7 marked STATE_DONE, a request for 7 ends here, while one for 8 goes
    // on to the creation.
    if (current != nullptr && current->getSerialNo() == serialNo &&
        (current->getStateMarks() & Node::STATE_DONE) != 0) {
        return nullptr;
    }
    Attachment* attachment;
    try {
        attachment = createAttachment(*path, serialNo, id);
    } catch (const PoolShortageException&) {
        if (mayWarn()) {
            log_.logf(util::Log::LOG_WARNING, "getNextNodeEventAttachment: %s allocation of Attachment failed.",
                      path->toString().c_str());
        }
        // Runs whether or not the warning was allowed, so the path records the shortage even when
        // logging is held back.
        path->markAllocationFailure();
        return nullptr;
    }
    if (isAttachmentDebugLogged()) {
        log_.logf(util::Log::LOG_DEBUG, "getNextNodeEventAttachment: %s, %s", path->toString().c_str(),
                  describeAttachment(*attachment).c_str());
    }
    if (!path->addNextNodeAttachment(attachment, id, false)) {
        // Counted outside the mayWarn check, so the statistics also include failures that are not
        // logged.
        incrementWord(statistics(), PathStatistics::WARNING_CANNOT_ADD_ATTACHMENT);
        if (mayWarn()) {
            log_.logf(util::Log::LOG_WARNING, "getNextNodeEventAttachment: Cannot add Attachment to Node: %s, %s",
                      path->toString().c_str(), describeAttachment(*attachment).c_str());
        }
        // The path did not take the attachment, so it must be given back here or nobody would own
        // it. This comes after the warning because the warning still describes the attachment.
        path->releaseAttachment(*this, attachment);
        return nullptr;
    }
    return attachment;
}

// Takes an attachment of the given kind from the pool, registers it with the path and stamps the
// serial number. A shortage leaves as an exception, before anything was registered. Attaching it
// to a node is left to the caller.
Attachment* Correlation::createAttachment(SubPath& path, SerialNo serialNo, ATTACHMENT_ID id) {
    Attachment* attachment = attachmentPool_->allocate(id);
    KESTROVA_ASSERT_TEXT(attachment != NULL, "attachment!=NULL");
    // A full table leaves the attachment without a handle: it still serves its node.
    (void)path.insertAttachment(attachment);
    attachment->setSerialNo(serialNo);
    return attachment;
}

// Turns a handle into a raw pointer that stays usable after this call. For that it counts an extra
// shared access on the path and records the pointer with its path in directAttachments_. Each
// pointer obtained this way needs a releaseAttachmentPtr, except the ignored one, for which no
// hold is taken.
Attachment* Correlation::getAttachmentPtr(HTessline handle, HAttachment attachmentHandle) {
    if (startupConfig_.disablePathCreation || isIgnoredPathHandle(handle)) return ignoredAttachmentPointer();
    // Zero names no attachment and DIRECT_ATTACHMENT is only a marker, so neither is looked up.
    if (attachmentHandle == 0 || attachmentHandle == DIRECT_ATTACHMENT) return nullptr;
    if (attachmentHandle == IGNORED_ATTACHMENT) return ignoredAttachmentPointer();
    SubPathAccess access(true);
    SubPath* path = accessSubPath(handle, access, "getAttachmentPtr", false);
    if (path == nullptr) return nullptr;
    if (path->isIgnored()) return ignoredAttachmentPointer();
    path->touch(getCoarseClock());
    Attachment* attachment = path->findAndLockAttachment(attachmentHandle);
    if (attachment == nullptr) return nullptr;
    attachment->setOwnerTrace(handle);
    // This access stays until releaseAttachmentPtr (or the attachment's release).
    path->addAccess(SubPath::SHARED_ACCESS);
    // The access is counted before the entry is made, so a recorded pointer already has its path
    // held. If the entry cannot be made, the access and the lock are both undone, and the caller
    // gets null with nothing to release.
    if (!directAttachments_->add(attachment, path)) {
        path->removeAccess(SubPath::SHARED_ACCESS);
        attachment->unlock();
        return nullptr;
    }
    if (isAttachmentDebugLogged()) {
        log_.logf(util::Log::LOG_DEBUG,
                  "getAttachmentPtr: %s, HAttachment(0x%016" PRIx64 ",%s) -> DIRECT HAttachment(0x%016" PRIx64 ")",
                  path->toString().c_str(), static_cast<uint64_t>(attachmentHandle), attachment->getName(),
                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(attachment)));
    }
    // The caller receives the pointer unlocked. Later calls lock it again through
    // directAttachments_->findLocked, so the lock is not held between calls.
    attachment->unlock();
    return attachment;
}

// Ends the hold taken by getAttachmentPtr. Returns false for a pointer that is not currently
// recorded, and true for the ignored pointer, which has no hold to end.
bool Correlation::releaseAttachmentPtr(Attachment* pointer) {
    if (pointer == ignoredAttachmentPointer()) return true;
    if (pointer == nullptr || pointer == directAttachmentPointer()) return false;
    // The lookup uses the address as a plain number, so the caller's pointer is not dereferenced
    // before the table has confirmed it.
    Attachment* attachment = directAttachments_->findLocked(reinterpret_cast<uintptr_t>(pointer));
    if (attachment == nullptr) return false;
    if (isAttachmentDebugLogged()) {
        log_.logf(util::Log::LOG_DEBUG,
                  "releaseAttachmentPtr: DIRECT HAttachment(0x%016" PRIx64 ") -> HAttachment(0x%016" PRIx64 ")",
                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(attachment)),
                  static_cast<uint64_t>(attachment->getHandle()));
    }
    // The sub-path the hold was counted on, also when it ended meanwhile (it
    // is then no longer in the path table, but waits for this access).
    SubPath* holder = directAttachments_->releaseHold(attachment);
    // Unlock before giving up the path access below: that access may be the last thing keeping an
    // ended path, and its attachment must not be touched afterwards.
    attachment->unlock();
    if (holder != nullptr) {
        // The touch has to come before removeAccess, since this call has no claim on the path once
        // its access is gone.
        holder->touch(getCoarseClock());
        holder->removeAccess(SubPath::SHARED_ACCESS);
    }
    return true;
}

// Sets one field through a handle pair, or through a direct pointer when handle is
// DIRECT_ATTACHMENT. Ignored and disabled paths report true, so that callers do not treat
// switched-off tracing as an error.
bool Correlation::setAttachmentField(HTessline handle, HAttachment attachmentHandle, ATTACHMENT_FIELD_ID field,
                                     const AttachmentValue& value) {
    if (startupConfig_.disablePathCreation) return true;
    // In this form attachmentHandle carries the address from getAttachmentPtr instead of a table
    // handle, so it must branch off before any path lookup.
    if (handle == DIRECT_ATTACHMENT) {
        return setDirectAttachmentField(reinterpret_cast<Attachment*>(attachmentHandle), field, value);
    }
    if (isIgnoredPathHandle(handle)) return true;
    // These arguments are refused before the lookup, so they neither raise the invalid-handle
    // counter nor log a warning.
    if (value.getKind() == AttachmentValue::UNINITIALIZED || handle == 0 || attachmentHandle == 0) return false;
    SubPathAccess access(true);
    SubPath* path = accessSubPath(handle, access, "setAttachmentField", false);
    if (path != nullptr && path->isIgnored()) return true;
    // An inaccessible path and an unknown attachment both end up as null here; the block below
    // tells them apart again by path.
    Attachment* attachment = path != nullptr ? path->findAndLockAttachment(attachmentHandle) : nullptr;
    if (attachment == nullptr) {
        if (path == nullptr) incrementWord(statistics(), PathStatistics::WARNING_PATH_HANDLE_NOT_VALID);
        // Field 0 suppresses the warning but not the failure: the call still returns false. As the
        // field is tested first, mayWarn is not even asked in that case.
        if (field != 0 && mayWarn()) {
            if (path != nullptr) {
                log_.logf(util::Log::LOG_WARNING, "setAttachmentField: %s, cant find HAttachment(0x%016" PRIx64 ")",
                          path->toString().c_str(), static_cast<uint64_t>(attachmentHandle));
            } else {
                log_.logf(util::Log::LOG_WARNING,
                          "setAttachmentField: HTessline(0x%016" PRIx64 ") access not valid, HAttachment(0x%016" PRIx64
                          ") field(%d)",
                          static_cast<uint64_t>(handle), static_cast<uint64_t>(attachmentHandle),
                          static_cast<int>(field));
            }
        }
        return false;
    }
    const bool done = setLockedAttachmentField(path, *attachment, field, value);
    attachment->unlock();
    return done;
}

// The counterpart of setAttachmentField for direct pointers. It needs no path lookup, because the
// hold from getAttachmentPtr keeps the path, and it passes a null path on, which the log texts
// show as DIRECTACCESS.
bool Correlation::setDirectAttachmentField(Attachment* pointer, ATTACHMENT_FIELD_ID field,
                                           const AttachmentValue& value) {
    if (pointer == ignoredAttachmentPointer()) return true;
    if (pointer == nullptr || pointer == directAttachmentPointer()) return false;
    // Only an address handed out by getAttachmentPtr and not released since.
    Attachment* attachment = directAttachments_->findLocked(reinterpret_cast<uintptr_t>(pointer));
    if (attachment == nullptr) return false;
    const bool done = setLockedAttachmentField(nullptr, *attachment, field, value);
    attachment->unlock();
    return done;
}

// Shared last step of both setters. The caller must hold the attachment's lock and releases it
// afterwards; standard exceptions are turned into false here so that the caller's unlock is
// reached.
bool Correlation::setLockedAttachmentField(const SubPath* path, Attachment& attachment, ATTACHMENT_FIELD_ID field,
                                           const AttachmentValue& value) {
    try {
        const bool debug = isDebug(CorrelationDebugLogFlags::ATTACHMENT_CREATION) ||
                           (isDebug(CorrelationDebugLogFlags::PATH_CORRELATION) && attachment.isVerboseLogged());
        // Checked before the call because the arguments build several strings, which would
        // otherwise be paid for on every field set.
        if (debug && log_.isEnabled(util::Log::LOG_DEBUG)) {
            log_.logf(util::Log::LOG_DEBUG, "setAttachmentField: %s, HAttachment(0x%016" PRIx64 ",%s) field(%s) to %s",
                      path != nullptr ? path->toString().c_str() : "DIRECTACCESS",
                      static_cast<uint64_t>(attachment.getHandle()), attachment.getName(),
                      attachment.getFieldName(field).c_str(), attachmentValueText(value).c_str());
        }
        // The value is stored before the change mark, so a setField that throws does not mark the
        // attachment as changed.
        attachment.setField(field, value);
        attachment.setChanged(true);
        // Runs only after the field was set, so the processor finds the new hostname in the
        // attachment.
        if (field == attachment.getHostnameFieldId() && hostnameProcessor_->isEnabled()) {
            hostnameProcessor_->preprocessAttachment(*this, &attachment);
        }
        return true;
    } catch (const std::exception& error) {
        // Building the warning text can itself throw. An exception leaving this handler would skip
        // the unlock in the caller, hence the second try.
        try {
            if (mayWarn()) {
                log_.logf(util::Log::LOG_WARNING,
                          "setAttachmentField: %s, HAttachment(0x%016" PRIx64 ",%s) field(%s) to %s Error(%s)",
                          path != nullptr ? path->toString().c_str() : "DIRECTACCESS",
                          static_cast<uint64_t>(attachment.getHandle()), attachment.getName(),
                          attachment.getFieldName(field).c_str(), attachmentValueText(value).c_str(),
                          quoted(error.what()).c_str());
            }
        } catch (const std::exception&) {
            // No memory for the warning: the failure still reaches the caller.
        }
        return false;
    }
}

}  // namespace correlation
