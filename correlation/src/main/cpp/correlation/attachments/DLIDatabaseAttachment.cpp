#include "correlation/attachments/DLIDatabaseAttachment.h"

#include <ostream>

namespace correlation {

namespace {

// In declared order, which the wire fields follow (the segment's level and
// name swap their ids against their wire fields); every text is a term of the
// aggregation hash.
const AttachmentFieldRow ROWS[] = {
    {1, "DLI_DATABASE_PCB", FieldKind::STRING, 1, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {3, "DLI_DATABASE_SEGMENT_NAME", FieldKind::STRING, 2, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {2, "DLI_DATABASE_SEGMENT_LEVEL", FieldKind::STRING, 3, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {4, "DLI_DATABASE_PROCOPT", FieldKind::STRING, 4, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {5, "DLI_DATABASE_DBORLTERM_NAME", FieldKind::STRING, 5, FIELD_AGGREGATED, -1, -1, nullptr, 0},
    {6, "DLI_DATABASE_STATUS_CODE", FieldKind::STRING, 6, FIELD_AGGREGATED, -1, -1, nullptr, 0},
};

const int16_t WRITE_ORDER[] = {0, 1, 2, 3, 4, 5};

constexpr AttachmentKindTable TABLE = kindTable(97, "DLIDatabaseAttachment", false, false,
                                                Attachment::NO_HOSTNAME_FIELD, 64, ROWS, WRITE_ORDER, 0, nullptr);

}  // namespace

const AttachmentKind& DLIDatabaseAttachment::kind() { return kindOf<TABLE>(); }

bool DLIDatabaseAttachment::toString(Correlation& correlation, std::ostream& out) const {
    writePlainLog(correlation, out);
    return true;
}

bool DLIDatabaseAttachment::dumpField(Correlation& correlation, ATTACHMENT_FIELD_ID id, std::ostream& out) const {
    return dumpRow(correlation, id, out);
}

}  // namespace correlation
