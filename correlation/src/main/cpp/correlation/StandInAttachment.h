// STAND-IN for the attachment kinds until the attachment classes land: one
// class that answers the identity of any kind of the factory table (id and
// name; the remote-call kinds also their client flag) and has no fields of its
// own. Created only by the attachment pool's factory; used like any attachment.
#pragma once

#include "correlation/Attachment.h"

namespace correlation {

class StandInAttachment : public Attachment {
public:
    StandInAttachment(ATTACHMENT_ID id, const char* name, bool client) : id_(id), name_(name), client_(client) {}

    ATTACHMENT_ID getId() const override { return id_; }
    const char* getName() const override { return name_; }
    // Accepts every field and keeps none.
    void setField(ATTACHMENT_FIELD_ID, const AttachmentValue&) override {}
    // The remote-call kinds: set for the client side (92), clear for the server side (93).
    bool isClient() const { return client_; }

private:
    ATTACHMENT_ID id_;
    const char* name_;
    bool client_;
};

}  // namespace correlation
