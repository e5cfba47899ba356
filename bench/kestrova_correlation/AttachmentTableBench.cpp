// The attachment table against a hand-written switch for one kind, the
// external call (kind 90): setField of a string and of an integer, and
// fillProtostream (the four fields set, then written; and written again
// unchanged). The hand-written class keeps the same fields in members, checks
// the value kind the same way and writes the same bytes through the same
// message encoder, so the difference is the table's dispatch alone. Both are
// called through the attachment interface, as the engine calls them.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "correlation/AttachmentValue.h"
#include "correlation/attachments/AttachmentMessageEncoder.h"
#include "correlation/attachments/ExternalCallAttachment.h"
#include "correlation/attachments/HostnameResolvableAttachment.h"
#include "correlation/attachments/NodeMessageEncoder.h"
#include "protostream/ProtobufMessageEncoder.h"
#include "protostream/ProtobufOutputStream.h"

namespace {

using correlation::AttachmentValue;

// Every benchmark here is a template run once with the table-driven attachment and once with this
// class, which answers setField with a switch and writes its message by hand. Values go in through
// setField, and fillProtostream writes them into the node message and then puts the fields back to
// their defaults. A fill without a new setField therefore writes the default state, which is the
// unchanged case. Before the set-and-fill runs, sameMessages compares the bytes of both classes,
// so a change to the fields or their order on one side must be made on the other too.
class HandWrittenExternalCall : public correlation::HostnameResolvableAttachment {
public:
    HandWrittenExternalCall() : HostnameResolvableAttachment(HOSTNAME) {}

    bool isEntryOnly() const override { return true; }
    const char* getName() const override { return "ExternalCallAttachment"; }
    correlation::ATTACHMENT_ID getId() const override { return 90; }

    // The kind is checked before anything is stored, so a refused value leaves the field as it
    // was. Hostname and port go to the base class; only the call type and operation name are kept
    // here.
    void setField(correlation::ATTACHMENT_FIELD_ID id, const AttachmentValue& value) override {
        switch (id) {
            case CALL_TYPE:
                require(value, AttachmentValue::INTEGER);
                callType_ = static_cast<int32_t>(value.getInteger());
                break;
            case OPERATION_NAME:
                require(value, AttachmentValue::STRING);
                operationName_ = value.getString();
                break;
            case HOSTNAME:
                require(value, AttachmentValue::STRING);
                setHostname(value.getString());
                break;
            case PORT:
                require(value, AttachmentValue::INTEGER);
                setPortNo(static_cast<int32_t>(value.getInteger()));
                break;
            default:
                throwInvalidFieldId(*this, id);
        }
    }

    void fillProtostream(correlation::NodeMessageEncoder& encoder) override {
        // The attachment is a nested message in field 55 of the node message; finish() has to
        // follow the last field put into it.
        correlation::AttachmentMessageEncoder message(*encoder.nodeMessage, 55);
        // The unset value -1 passes this test and is written as well; only values below -1 leave
        // the field out.
        if (callType_ >= -1) message.putInt32(1, callType_);
        message.putHashableString(2, operationName_);
        message.putHashableString(3, getHostnameValue());
        if (shouldWriteEndpoint(encoder)) writeEndpoint(message, 4);
        message.finish();
        // The reset comes after the message is finished, since clearing earlier would write the
        // defaults instead of the values set.
        callType_ = -1;
        operationName_ = util::HashableString();
        clearHostname();
    }

private:
    // These are the ids setField takes, not the field numbers of the message: call type 0 is
    // written as field 1, operation name 1 as field 2 and hostname 2 as field 3.
    static const correlation::ATTACHMENT_FIELD_ID CALL_TYPE = 0;
    static const correlation::ATTACHMENT_FIELD_ID OPERATION_NAME = 1;
    static const correlation::ATTACHMENT_FIELD_ID HOSTNAME = 2;
    static const correlation::ATTACHMENT_FIELD_ID PORT = 3;

    static void require(const AttachmentValue& value, AttachmentValue::Kind kind) {
        if (value.getKind() != kind) throw std::invalid_argument("value of another kind refused");
    }

    // The same value as after a fill, so a new attachment and a written one both count as having
    // no call type.
    int32_t callType_ = -1;
    util::HashableString operationName_;
};

const AttachmentValue& operationName() {
    // Built once on first use, so the timed loops don't pay for making the string and its hash.
    static const AttachmentValue value = AttachmentValue::string(util::HashableString("GET", 1209));
    return value;
}

// The attachment as the engine sees it: the compiler cannot tell its class.
correlation::Attachment& opaque(correlation::Attachment& attachment) {
    correlation::Attachment* pointer = &attachment;
    // The compiler must assume the pointer was changed here, so later calls through it stay
    // virtual instead of being bound to the known class and inlined.
    benchmark::DoNotOptimize(pointer);
    return *pointer;
}

template <class Kind>
void BM_SetFieldString(benchmark::State& state) {
    Kind kind;
    correlation::Attachment& attachment = opaque(kind);
    const AttachmentValue& value = operationName();
    for (auto _ : state) {
        attachment.setField(1, value);
        // Makes the stored field count as read, so that storing the same value again cannot be
        // dropped as having no effect.
        benchmark::ClobberMemory();
    }
}

template <class Kind>
void BM_SetFieldInteger(benchmark::State& state) {
    Kind kind;
    correlation::Attachment& attachment = opaque(kind);
    const AttachmentValue value = AttachmentValue::integer(1);
    for (auto _ : state) {
        attachment.setField(0, value);
        benchmark::ClobberMemory();
    }
}

// One node message per iteration into a reused stream.
void write(correlation::Attachment& attachment, protostream::ProtobufOutputStream& output) {
    // Without this the stream would grow with each iteration, and sameMessages would compare the
    // second round with the first still in front of it.
    output.clear();
    protostream::ProtobufMessageEncoder node(output);
    // Only the node message is supplied and the other pointers are null, so an attachment that
    // needs one of them cannot be measured this way.
    correlation::NodeMessageEncoder context{nullptr, nullptr, nullptr, &node, false, nullptr};
    attachment.fillProtostream(context);
    benchmark::DoNotOptimize(output.size());
}

// Sets ids 0 to 3 from values built once; in the timed loop this costs four setField calls and the
// checks of the static variables.
void setAll(correlation::Attachment& attachment) {
    static const AttachmentValue callType = AttachmentValue::integer(1);
    static const AttachmentValue host = AttachmentValue::string(util::HashableString("cache.local", 1209));
    static const AttachmentValue port = AttachmentValue::integer(6379);
    attachment.setField(0, callType);
    attachment.setField(1, operationName());
    attachment.setField(2, host);
    attachment.setField(3, port);
}

// Both write the same bytes, filled and unchanged.
bool sameMessages() {
    correlation::ExternalCallAttachment table;
    HandWrittenExternalCall handWritten;
    protostream::ProtobufOutputStream tableOutput;
    protostream::ProtobufOutputStream handWrittenOutput;
    setAll(table);
    setAll(handWritten);
    // Round 0 compares the messages with all four fields set, round 1 those written after the
    // first fill with nothing set again.
    for (int round = 0; round < 2; ++round) {
        write(table, tableOutput);
        write(handWritten, handWrittenOutput);
        // Two empty outputs would be equal too, so the size test keeps a pair that writes nothing
        // from passing.
        if (tableOutput.size() == 0 || tableOutput.toMessage() != handWrittenOutput.toMessage()) return false;
    }
    return true;
}

template <class Kind>
void BM_SetAndFillProtostream(benchmark::State& state) {
    // The comparison runs outside the timed loop. After SkipWithError the loop below makes no
    // iterations, so no return is needed.
    if (!sameMessages()) state.SkipWithError("the table and the switch write different bytes");
    Kind kind;
    correlation::Attachment& attachment = opaque(kind);
    protostream::ProtobufOutputStream output(256);
    for (auto _ : state) {
        setAll(attachment);
        write(attachment, output);
    }
}

// No setField is called, so the first iteration already writes the default state and the later
// ones repeat it.
template <class Kind>
void BM_FillProtostreamUnchanged(benchmark::State& state) {
    Kind kind;
    correlation::Attachment& attachment = opaque(kind);
    protostream::ProtobufOutputStream output(256);
    for (auto _ : state) write(attachment, output);
}

BENCHMARK_TEMPLATE(BM_SetFieldString, correlation::ExternalCallAttachment);
BENCHMARK_TEMPLATE(BM_SetFieldString, HandWrittenExternalCall);
BENCHMARK_TEMPLATE(BM_SetFieldInteger, correlation::ExternalCallAttachment);
BENCHMARK_TEMPLATE(BM_SetFieldInteger, HandWrittenExternalCall);
BENCHMARK_TEMPLATE(BM_SetAndFillProtostream, correlation::ExternalCallAttachment);
BENCHMARK_TEMPLATE(BM_SetAndFillProtostream, HandWrittenExternalCall);
BENCHMARK_TEMPLATE(BM_FillProtostreamUnchanged, correlation::ExternalCallAttachment);
BENCHMARK_TEMPLATE(BM_FillProtostreamUnchanged, HandWrittenExternalCall);

}  // namespace

BENCHMARK_MAIN();
