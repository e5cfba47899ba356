// An exception that left a traced method (kind 20): the chain (the exception
// first, then each cause) with class, message, object id and stack lines,
// the exception kind and an optional serialized stack-trace text. setField
// works as a cursor: it fills the current exception of the chain and, for
// stack fields, its last line. Written as field 54 of the node message once
// the node has ended, with every value again on each write. Field names come
// from its table; created by the attachment pool, used under its lock.
#pragma once

#include <cstdint>
#include <vector>

#include "correlation/attachments/AttachmentObject.h"
#include "correlation/attachments/TableAttachment.h"

namespace correlation {

class ExceptionAttachment : public TableAttachment<Attachment> {
public:
    static constexpr ATTACHMENT_ID ID = 20;
    enum Field : ATTACHMENT_FIELD_ID {
        KIND = 0,
        OBJECT_ID = 1,
        MESSAGE = 2,
        THROWABLE = 3,
        STACKTRACE_NEXT_LINE = 4,
        STACKTRACE_CLASS = 5,
        STACKTRACE_METHOD = 6,
        STACKTRACE_FILE = 7,
        STACKTRACE_LINE_NUMBER = 8,
        STACKTRACE_PTR = 9,
        NEXT_CAUSE = 10,
        STACKTRACE_SERIALIZED = 11
    };

    // One stack line; also the record a native caller hands over whole with
    // STACKTRACE_PTR (as an object value, copied).
    struct StackFrame : public AttachmentObject {
        // When not 0 it is sent in place of the class and method names.
        int64_t frameId = 0;
        util::HashableString methodName;
        util::HashableString className;
        util::HashableString fileName;
        int32_t lineNumber = -1;
    };

    struct ExceptionEntry {
        int64_t objectId = 0;
        util::HashableString throwableClass;
        util::HashableString exceptionMessage;
        std::vector<StackFrame> stack;
    };

    static const AttachmentKind& kind();

    ExceptionAttachment()
        : TableAttachment<Attachment>(kind()), exceptionKind_(-1), exceptions_(1), currentExceptionIdx_(0) {}

    // Throws std::invalid_argument for an unknown id or a value of the wrong
    // kind, util::AssertionErrorException "!exceptions[currentExceptionIdx].stack.empty()"
    // for a stack field while the current exception has no line; unchanged then.
    void setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) override;
    void fillProtostream(NodeMessageEncoder& encoder) override;
    // "throwableClass=..,exceptionMessage=.." of the first exception.
    bool toString(Correlation& correlation, std::ostream& out) const override;
    // The first exception's class, plus its message when the engine's start-up
    // switch to aggregate exceptions by message is on.
    uint64_t getAggregationHash(Correlation& correlation) override;

    int32_t getExceptionKind() const { return exceptionKind_; }
    const std::vector<ExceptionEntry>& getExceptions() const { return exceptions_; }
    const util::HashableString& getSerializedStacktraces() const { return serializedStacktraces_; }

private:
    StackFrame& lastLine();

    int32_t exceptionKind_;
    std::vector<ExceptionEntry> exceptions_;
    util::HashableString serializedStacktraces_;
    // Always exceptions_.size() - 1.
    size_t currentExceptionIdx_;
};

}  // namespace correlation
