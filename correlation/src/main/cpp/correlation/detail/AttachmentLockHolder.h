// Holds an attachment's spin lock for its lifetime (nothing for null), so that
// the lock is given back on every way out, exceptions included. Lives on the
// stack of whichever thread reads or changes the attachment.
#pragma once

#include "correlation/detail/Attachment.h"

namespace correlation {

class AttachmentLockHolder {
public:
    explicit AttachmentLockHolder(Attachment* attachment) : attachment_(attachment) {
        if (attachment_ != nullptr) attachment_->lock();
    }
    ~AttachmentLockHolder() {
        if (attachment_ != nullptr) attachment_->unlock();
    }
    AttachmentLockHolder(const AttachmentLockHolder&) = delete;
    AttachmentLockHolder& operator=(const AttachmentLockHolder&) = delete;

private:
    Attachment* attachment_;
};

}  // namespace correlation
