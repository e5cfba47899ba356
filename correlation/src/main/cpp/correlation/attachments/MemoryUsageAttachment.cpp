#include "correlation/attachments/MemoryUsageAttachment.h"

namespace correlation {

namespace {

const AttachmentFieldRow ROWS[] = {
    {0, "MEMORY_USAGE_START", FieldKind::INT32, 1, 0, -1, -1, nullptr, -1},
    {1, "MEMORY_USAGE_PEAK", FieldKind::INT32, 2, 0, -1, -1, nullptr, -1},
};

const int16_t WRITE_ORDER[] = {0, 1};

const AttachmentLogItem LOG[] = {
    {0, "start=", false},
    {1, ",peak=", false},
};

constexpr AttachmentKindTable TABLE =
    kindTable(91, "MemoryUsageAttachment", false, false, Attachment::NO_HOSTNAME_FIELD, 57, ROWS, WRITE_ORDER, 0, LOG);

}  // namespace

const AttachmentKind& MemoryUsageAttachment::kind() { return kindOf<TABLE>(); }

}  // namespace correlation
