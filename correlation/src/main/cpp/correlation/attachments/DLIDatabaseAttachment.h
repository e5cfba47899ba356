// One call of a program to an IMS database through DL/I (kind 97): PCB,
// segment name and level, processing options, database or LTERM name and
// status code, six texts sent once. The table says the fields; this class adds
// the plain log text and the field dump. Created by the attachment pool; its
// operations run under the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class DLIDatabaseAttachment : public TableAttachment<Attachment> {
public:
    static const AttachmentKind& kind();

    DLIDatabaseAttachment() : TableAttachment<Attachment>(kind()) {}

    // " Log(" and the six plain texts, separated by commas, then ")".
    bool toString(Correlation& correlation, std::ostream& out) const override;
    bool dumpField(Correlation& correlation, ATTACHMENT_FIELD_ID id, std::ostream& out) const override;
};

}  // namespace correlation
