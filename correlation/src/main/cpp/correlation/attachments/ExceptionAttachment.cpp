/*
 * Collects an exception chain one field at a time and encodes it once the node has ended. setField
 * checks the id and the value kind against the kind's rows, then stores the value in the
 * attachment or in the entry of exceptions_ at currentExceptionIdx_. Values of a stack line go
 * through lastLine, so a line must be started before its details are set. fillProtostream later
 * walks the whole chain backwards and hands each stack line to writeLine. The text form and the
 * aggregation hash look at the first exception only.
 */
#include "correlation/attachments/ExceptionAttachment.h"

#include <ostream>

#include "correlation/Correlation.h"
#include "correlation/Node.h"
#include "correlation/attachments/NodeMessageEncoder.h"
#include "correlation/detail/StringHash.h"
#include "util/Preconditions.h"

namespace correlation {

namespace {

// Names and value kinds; the message is written by the class.
// Columns: field id, field name, value kind, wire field, flags, late flag,
// other-form row, other-form condition, unset value.
const AttachmentFieldRow ROWS[] = {
    {ExceptionAttachment::KIND, "EXCEPTION_KIND", FieldKind::INT32, 0, 0, -1, -1, nullptr, -1},
    {ExceptionAttachment::OBJECT_ID, "EXCEPTION_OBJECT_ID", FieldKind::INT64, 0, 0, -1, -1, nullptr, 0},
    {ExceptionAttachment::MESSAGE, "EXCEPTION_MESSAGE", FieldKind::STRING, 0, 0, -1, -1, nullptr, 0},
    {ExceptionAttachment::THROWABLE, "EXCEPTION_THROWABLE", FieldKind::STRING, 0, 0, -1, -1, nullptr, 0},
    {ExceptionAttachment::STACKTRACE_NEXT_LINE, "EXCEPTION_STACKTRACE_NEXT_LINE", FieldKind::ANNOUNCEMENT, 0, 0, -1, -1,
     nullptr, 0},
    {ExceptionAttachment::STACKTRACE_CLASS, "EXCEPTION_STACKTRACE_CLASS", FieldKind::STRING, 0, 0, -1, -1, nullptr, 0},
    {ExceptionAttachment::STACKTRACE_METHOD, "EXCEPTION_STACKTRACE_METHOD", FieldKind::STRING, 0, 0, -1, -1, nullptr,
     0},
    {ExceptionAttachment::STACKTRACE_FILE, "EXCEPTION_STACKTRACE_FILE", FieldKind::STRING, 0, 0, -1, -1, nullptr, 0},
    {ExceptionAttachment::STACKTRACE_LINE_NUMBER, "EXCEPTION_STACKTRACE_LINE_NUMBER", FieldKind::INT32, 0, 0, -1, -1,
     nullptr, -1},
    // Only a record the agent made: an integer (an address from JavaScript) is refused.
    {ExceptionAttachment::STACKTRACE_PTR, "EXCEPTION_STACKTRACE_PTR", FieldKind::SAMPLE, 0, 0, -1, -1, nullptr, 0},
    {ExceptionAttachment::NEXT_CAUSE, "EXCEPTION_NEXT_CAUSE", FieldKind::ANNOUNCEMENT, 0, 0, -1, -1, nullptr, 0},
    {ExceptionAttachment::STACKTRACE_SERIALIZED, "EXCEPTION_STACKTRACE_SERIALIZED", FieldKind::STRING, 0, 0, -1, -1,
     nullptr, 0},
};

// The class writes its message itself (a step keeps the kind writing).
const int16_t WRITE_ORDER[] = {CUSTOM_STEP};

constexpr AttachmentKindTable TABLE = [] {
    AttachmentKindTable kind;
    kind.id = ExceptionAttachment::ID;
    kind.name = "ExceptionAttachment";
    kind.requiresFinishedNode = true;
    // fillProtostream reads this number back through getKind().table() to open its message, so a
    // change here moves the whole attachment on the wire.
    kind.nodeMessageField = 54;
    kind.rows = ROWS;
    kind.writeOrder = WRITE_ORDER;
    return kind;
}();

// Adds one stack line as field 4 of the exception entry. A frame id stands in for the names: with
// frameId 7 the encoder is given fields 1, 4 and 5, with frameId 0 fields 3, 2, 4 and 5.
void writeLine(const ExceptionAttachment::StackFrame& line, AttachmentMessageEncoder& entry) {
    AttachmentMessageEncoder message = entry.start(4);
    if (line.frameId != 0) message.putFixed64(1, static_cast<uint64_t>(line.frameId));
    if (line.frameId == 0) {
        message.putHashableString(3, line.methodName);
        message.putHashableString(2, line.className);
    }
    message.putHashableString(4, line.fileName);
    message.putInt32(5, line.lineNumber);
    message.finish();
}

}  // namespace

const AttachmentKind& ExceptionAttachment::kind() { return kindOf<TABLE>(); }

// The reference points into the current exception's vector, so it must be used before another line
// or cause is added. The check comes first because back() on an empty vector is undefined.
ExceptionAttachment::StackFrame& ExceptionAttachment::lastLine() {
    std::vector<StackFrame>& stack = exceptions_[currentExceptionIdx_].stack;
    if (stack.empty()) {
        util::detail::throwAssertionError("!exceptions[currentExceptionIdx].stack.empty()", __PRETTY_FUNCTION__,
                                          __FILE__, __LINE__);
    }
    return stack.back();
}

void ExceptionAttachment::setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) {
    // The id and the value kind are checked before the switch, so a call refused here leaves the
    // chain as it was.
    const int index = getKind().rowOf(id);
    if (index < 0) Attachment::throwInvalidFieldId(*this, id);
    checkValueKind(getKind().row(index), value);
    // Valid only until exceptions_ grows: NEXT_CAUSE may move the entries, so nothing may use
    // current after that case.
    ExceptionEntry& current = exceptions_[currentExceptionIdx_];
    switch (id) {
        case KIND:
            // Held once for the whole attachment, not per exception: setting it again after
            // NEXT_CAUSE replaces the earlier value.
            exceptionKind_ = static_cast<int32_t>(value.getInteger());
            break;
        case OBJECT_ID:
            current.objectId = value.getInteger();
            break;
        case MESSAGE:
            current.exceptionMessage = value.getString();
            break;
        case THROWABLE:
            current.throwableClass = value.getString();
            break;
        case STACKTRACE_NEXT_LINE:
            current.stack.emplace_back();
            break;
        case STACKTRACE_CLASS:
            lastLine().className = value.getString();
            break;
        case STACKTRACE_METHOD:
            lastLine().methodName = value.getString();
            break;
        case STACKTRACE_FILE:
            lastLine().fileName = value.getString();
            break;
        case STACKTRACE_LINE_NUMBER:
            lastLine().lineNumber = static_cast<int32_t>(value.getInteger());
            break;
        case STACKTRACE_PTR: {
            // The cast gives null both for a missing object and for an object of another type, and
            // either is refused.
            const StackFrame* given = dynamic_cast<const StackFrame*>(value.getObject());
            if (given == nullptr) Attachment::throwInvalidFieldId(*this, id);
            // Called for its check alone: it throws while the current exception has no line,
            // before anything is copied.
            lastLine();
            StackFrame copy;
            copy.frameId = given->frameId;
            copy.methodName = given->methodName;
            copy.className = given->className;
            copy.fileName = given->fileName;
            copy.lineNumber = given->lineNumber;
            // The record becomes a new line after the existing ones and does not fill the last
            // one: with one line started, the stack holds two afterwards. Later class, method,
            // file or number values then change this copy, never the caller's record.
            current.stack.push_back(std::move(copy));
            break;
        }
        case NEXT_CAUSE:
            // The entry is added before the index moves, so if the allocation throws, the index
            // still names the last entry.
            exceptions_.emplace_back();
            ++currentExceptionIdx_;
            break;
        case STACKTRACE_SERIALIZED:
            serializedStacktraces_ = value.getString();
            break;
        // Each id in ROWS has its case above; this catches a row added there without one.
        default:
            Attachment::throwInvalidFieldId(*this, id);
    }
}

void ExceptionAttachment::fillProtostream(NodeMessageEncoder& encoder) {
    if (!encoder.finished) return;
    // In classic-product mode an aggregated database node carries no exception.
    if (encoder.node != nullptr && encoder.correlation != nullptr && encoder.correlation->isClassicLinkMode()) {
        // Both marks are needed to skip the exception: an aggregation root that is no database
        // node, or a database node that is no aggregation root, still writes it. Without a node or
        // a correlation the test is passed over and the message is written.
        const uint8_t marks = encoder.node->getStateMarks();
        if ((marks & Node::STATE_AGGREGATION_ROOT) != 0 && (marks & Node::STATE_DATABASE) != 0) return;
    }
    AttachmentMessageEncoder message(*encoder.nodeMessage, getKind().table().nodeMessageField);
    // -1 is the value the constructor sets, so a kind that was never given is left out.
    if (exceptionKind_ != -1) message.putInt32(1, exceptionKind_);
    message.putHashableString(3, serializedStacktraces_);
    // Last to first, so that the wire reads the chain and each stack in order.
    for (size_t i = exceptions_.size(); i > 0; --i) {
        // The counter runs one above the index, which lets an unsigned loop end at 0 without
        // wrapping: three exceptions are written as entries 2, 1, 0. The stack loop below works
        // the same way and writes nothing for an empty stack.
        const ExceptionEntry& entry = exceptions_[i - 1];
        AttachmentMessageEncoder data = message.start(2);
        data.putInt64(1, entry.objectId);
        data.putHashableString(2, entry.throwableClass);
        data.putHashableString(3, entry.exceptionMessage);
        for (size_t line = entry.stack.size(); line > 0; --line) writeLine(entry.stack[line - 1], data);
        data.finish();
    }
    message.finish();
}

// Index 0 is valid even before any field is set, because the constructor creates one entry and the
// code here only appends.
bool ExceptionAttachment::toString(Correlation& correlation, std::ostream& out) const {
    out << "throwableClass=" << correlation.appendStringValue(exceptions_[0].throwableClass)
        << ",exceptionMessage=" << correlation.appendStringValue(exceptions_[0].exceptionMessage);
    return true;
}

// Causes and stack lines do not count. With the switch off, two exceptions of the same class but
// with different messages get the same hash; with it on, the message hash is added, wrapping on
// overflow.
uint64_t ExceptionAttachment::getAggregationHash(Correlation& correlation) {
    uint64_t hash = stringHash(exceptions_[0].throwableClass);
    if (correlation.getStartupConfig().useMessageTextExceptionAggregation) {
        hash += stringHash(exceptions_[0].exceptionMessage);
    }
    return hash;
}

}  // namespace correlation
