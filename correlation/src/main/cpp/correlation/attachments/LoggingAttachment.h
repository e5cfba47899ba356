// One log event a traced method emitted (kind 21): logger, level name and
// message. Written only once its node has ended, and it keeps its values (a
// later write repeats them). Run entirely from its table; created by the
// attachment pool, used under the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class LoggingAttachment : public TableAttachment<Attachment> {
public:
    static const AttachmentKind& kind();

    LoggingAttachment() : TableAttachment<Attachment>(kind()) {}
};

}  // namespace correlation
