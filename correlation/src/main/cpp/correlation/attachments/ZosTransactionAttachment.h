// The base of the z/OS transaction kinds (CICS, IMS): the transaction code,
// call type, job name and LPAR name they share (ids 0 to 3, the first rows of
// each kind's table, ZOS_TRANSACTION_ROWS), written as the nested z/OS
// transaction message (field 1 of the kind's message, the call type always);
// the plain log text and the field dump of all rows. Created by the attachment
// pool through a kind; its operations run under the attachment's lock.
#pragma once

#include "correlation/attachments/TableAttachment.h"

namespace correlation {

// The shared rows, written by the ZOS_TRANSACTION_STEP; every value is a term
// of the aggregation hash. Id is the type of the first column of the kind's
// rows (fieldRows<Id>): these ids stand here once, as ids 0 to 3.
#define ZOS_TRANSACTION_ROWS(Id)                                                                                 \
    {Id(0), "ZOS_TRANSACTION_FIELD_CODE", FieldKind::STRING, 0, FIELD_AGGREGATED, -1, -1, nullptr, 0},           \
        {Id(1), "ZOS_TRANSACTION_FIELD_CALL_TYPE", FieldKind::INT32, 0, FIELD_AGGREGATED, -1, -1, nullptr, 0},   \
        {Id(2), "ZOS_TRANSACTION_FIELD_JOB_NAME", FieldKind::STRING, 0, FIELD_AGGREGATED, -1, -1, nullptr, 0}, { \
        Id(3), "ZOS_TRANSACTION_FIELD_LPAR_NAME", FieldKind::STRING, 0, FIELD_AGGREGATED, -1, -1, nullptr, 0     \
    }

class ZosTransactionAttachment : public TableAttachment<Attachment> {
public:
    // The write step of the nested z/OS transaction message.
    static const int16_t ZOS_TRANSACTION_STEP = CUSTOM_STEP;

    bool toString(Correlation& correlation, std::ostream& out) const override;
    bool dumpField(Correlation& correlation, ATTACHMENT_FIELD_ID id, std::ostream& out) const override;

protected:
    // Requires: kind's first rows are ZOS_TRANSACTION_ROWS.
    explicit ZosTransactionAttachment(const AttachmentKind& kind) : TableAttachment<Attachment>(kind) {}

    void writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder& encoder) override;
};

}  // namespace correlation
