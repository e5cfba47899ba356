#include "correlation/attachments/ZosTransactionAttachment.h"

namespace correlation {

namespace {

// The shared rows' indexes.
enum Row { CODE, CALL_TYPE, JOB_NAME, LPAR_NAME };

}  // namespace

bool ZosTransactionAttachment::toString(Correlation& correlation, std::ostream& out) const {
    writePlainLog(correlation, out);
    return true;
}

bool ZosTransactionAttachment::dumpField(Correlation& correlation, ATTACHMENT_FIELD_ID id, std::ostream& out) const {
    return dumpRow(correlation, id, out);
}

void ZosTransactionAttachment::writeCustomStep(int16_t step, AttachmentMessageEncoder& message, NodeMessageEncoder&) {
    if (step != ZOS_TRANSACTION_STEP) return;
    const AttachmentFieldRow* rows = getKind().table().rows;
    AttachmentMessageEncoder transaction = message.start(1);
    transaction.putHashableString(1, slotOf(rows[CODE].id).text);
    transaction.putInt32(2, static_cast<int32_t>(slotOf(rows[CALL_TYPE].id).number));
    transaction.putHashableString(3, slotOf(rows[JOB_NAME].id).text);
    transaction.putHashableString(4, slotOf(rows[LPAR_NAME].id).text);
    transaction.finish();
}

}  // namespace correlation
