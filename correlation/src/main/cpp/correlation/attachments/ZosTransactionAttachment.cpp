#include "correlation/attachments/ZosTransactionAttachment.h"

namespace correlation {

namespace {

// The shared rows' names, each the field id its row holds (a stable tag,
// never a position).
enum Field : ATTACHMENT_FIELD_ID { CODE = 0, CALL_TYPE = 1, JOB_NAME = 2, LPAR_NAME = 3 };

constexpr auto SHARED_ROWS = fieldRows<Field>({ZOS_TRANSACTION_ROWS(Field)});

// A named field's id, checked at compile time to stand in the shared rows once.
template <Field id>
constexpr ATTACHMENT_FIELD_ID shared = SHARED_ROWS[rowOfField(SHARED_ROWS, id)].id;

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
    AttachmentMessageEncoder transaction = message.start(1);
    transaction.putHashableString(1, slotOf(shared<CODE>).text);
    transaction.putInt32(2, static_cast<int32_t>(slotOf(shared<CALL_TYPE>).number));
    transaction.putHashableString(3, slotOf(shared<JOB_NAME>).text);
    transaction.putHashableString(4, slotOf(shared<LPAR_NAME>).text);
    transaction.finish();
}

}  // namespace correlation
