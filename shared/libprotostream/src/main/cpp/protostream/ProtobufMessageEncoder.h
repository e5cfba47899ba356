// The common shape of every protostream encoder: the stream it writes to,
// whether it may write now, its enclosing encoder and the field number it
// stands under there. The typed encoders generated from the schema derive
// from it and add one checked operation per field; the unchecked field writes
// below are theirs to call. An encoder is active from its creation until it
// starts a nested encoder, again once that one finishes, and never after it
// finished itself. Lives on the stack of the thread that builds the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protostream/ProtobufOutputStream.h"

namespace util {
class HashableString;
}

namespace protostream {

class ProtobufMessageEncoder {
public:
    // The outermost encoder of a message (field number -1).
    explicit ProtobufMessageEncoder(ProtobufOutputStream& stream)
        : stream_(&stream), active_(true), parent_(nullptr), fieldNumber_(-1) {}
    // A nested message under `fieldNumber` of `parent`, which becomes inactive
    // until this one finishes. Requires: parent is active (the generated start
    // operations check it).
    ProtobufMessageEncoder(ProtobufMessageEncoder& parent, std::int32_t fieldNumber)
        : stream_(parent.stream_), active_(true), parent_(&parent), fieldNumber_(fieldNumber) {
        parent.active_ = false;
        stream_->openMessage();
    }
    ProtobufMessageEncoder(const ProtobufMessageEncoder&) = delete;
    ProtobufMessageEncoder& operator=(const ProtobufMessageEncoder&) = delete;

    bool isActive() const { return active_; }
    ProtobufOutputStream& getStream() const { return *stream_; }
    ProtobufMessageEncoder* getParent() const { return parent_; }
    std::int32_t getFieldNumber() const { return fieldNumber_; }

    // Closes the message: a nested one gets its length and tag and its parent
    // becomes active again; in every case this encoder becomes inactive.
    // Throws util::AssertionErrorException "isActive" when it is not active
    // (finished already, or a nested encoder of its own is still open).
    void finish() {
        requireActive(__PRETTY_FUNCTION__, __FILE__, __LINE__);
        if (parent_ != nullptr) {
            stream_->closeMessage(static_cast<std::uint32_t>(fieldNumber_));
            parent_->active_ = true;
        }
        active_ = false;
    }

    // Writes a hashable string as a nested protocols.dispatching.HashableString
    // under `fieldNumber`: nothing for an empty value; `unavailable` alone for
    // an unavailable one; else the hash alone when it has one; else the text,
    // its ccsid and the truncated mark. Throws util::AssertionErrorException
    // "isActive" through an inactive encoder, util::IllegalArgumentException
    // for a text without hash whose ccsid is 0 (nothing is written then).
    void writeHashableString(std::uint32_t fieldNumber, const util::HashableString& value);

    // Unchecked field writes for the generated encoders; the value first, then
    // the tag, both backwards.
    void writeVarint(std::uint32_t fieldNumber, std::uint64_t value) {
        stream_->appendVarint(value);
        stream_->appendTag(fieldNumber, ProtobufOutputStream::WIRE_VARINT);
    }
    // Negative values are sign-extended: 10 bytes.
    void writeInt32(std::uint32_t fieldNumber, std::int32_t value) {
        writeVarint(fieldNumber, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
    }
    void writeInt64(std::uint32_t fieldNumber, std::int64_t value) {
        writeVarint(fieldNumber, static_cast<std::uint64_t>(value));
    }
    void writeUInt32(std::uint32_t fieldNumber, std::uint32_t value) { writeVarint(fieldNumber, value); }
    void writeUInt64(std::uint32_t fieldNumber, std::uint64_t value) { writeVarint(fieldNumber, value); }
    void writeBool(std::uint32_t fieldNumber, bool value) { writeVarint(fieldNumber, value ? 1 : 0); }
    void writeSInt32(std::uint32_t fieldNumber, std::int32_t value) {
        writeVarint(fieldNumber, (static_cast<std::uint32_t>(value) << 1) ^ static_cast<std::uint32_t>(value >> 31));
    }
    void writeSInt64(std::uint32_t fieldNumber, std::int64_t value) {
        writeVarint(fieldNumber, (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
    }
    void writeFixed32(std::uint32_t fieldNumber, std::uint32_t value) {
        stream_->appendFixed32(value);
        stream_->appendTag(fieldNumber, ProtobufOutputStream::WIRE_FIXED32);
    }
    void writeFixed64(std::uint32_t fieldNumber, std::uint64_t value) {
        stream_->appendFixed64(value);
        stream_->appendTag(fieldNumber, ProtobufOutputStream::WIRE_FIXED64);
    }
    void writeFloat(std::uint32_t fieldNumber, float value) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        writeFixed32(fieldNumber, bits);
    }
    void writeDouble(std::uint32_t fieldNumber, double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        writeFixed64(fieldNumber, bits);
    }
    // Bytes and strings; an empty value is still written (tag and length 0).
    void writeBytes(std::uint32_t fieldNumber, const void* data, std::size_t length) {
        stream_->appendReversed(data, length);
        stream_->appendVarint(length);
        stream_->appendTag(fieldNumber, ProtobufOutputStream::WIRE_LENGTH_DELIMITED);
    }

protected:
    // Throws util::AssertionErrorException "isActive" located at the caller
    // (the generated operation and its header) when this encoder may not write.
    void requireActive(const char* function, const char* file, int line) const {
        if (__builtin_expect(!active_, 0)) throwInactive(function, file, line);
    }

private:
    [[noreturn]] static void throwInactive(const char* function, const char* file, int line);

    ProtobufOutputStream* stream_;
    bool active_;
    ProtobufMessageEncoder* parent_;
    std::int32_t fieldNumber_;
};

}  // namespace protostream
