// An encoder of one (possibly nested) message over a ProtostreamOutput, with
// the typed field writes the attachments use. An encoder is active from its
// creation until it starts a nested encoder, again once that one finished, and
// never after it finished itself; a write on an inactive encoder throws
// util::AssertionErrorException "isActive". Stack objects of one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "correlation/attachments/ProtostreamOutput.h"
#include "util/HashableString.h"
#include "util/IpContainer.h"

namespace correlation {

class MessageEncoder {
public:
    // The outermost encoder of the output.
    explicit MessageEncoder(ProtostreamOutput& output) : output_(&output), parent_(nullptr), field_(-1), active_(true) {}
    MessageEncoder(const MessageEncoder&) = delete;
    MessageEncoder& operator=(const MessageEncoder&) = delete;
    MessageEncoder(MessageEncoder&&) = default;

    bool isActive() const { return active_; }

    // Opens a nested message under the field; this encoder is inactive until
    // the returned one finishes. Requires: active.
    MessageEncoder start(int32_t field);
    // Closes a nested message (its length and tag go into the parent); the
    // encoder becomes inactive.
    void finish();

    // Requires (every write): active.
    void writeInt32(int32_t field, int32_t value);
    void writeInt64(int32_t field, int64_t value);
    void writeBool(int32_t field, bool value);
    void writeBytes(int32_t field, const void* data, size_t length);
    // A nested HashableString message: nothing for an empty value; the
    // unavailable mark alone; the hash alone; else text, CCSID and truncated
    // mark. Throws util::IllegalArgumentException for a text without CCSID or
    // hash, before anything is written.
    void writeHashableString(int32_t field, const util::HashableString& value);

private:
    MessageEncoder(ProtostreamOutput& output, MessageEncoder* parent, int32_t field)
        : output_(&output), parent_(parent), field_(field), active_(true) {}
    void requireActive(const char* function) const;
    void writeTag(int32_t field, uint32_t wireType);

    ProtostreamOutput* output_;
    MessageEncoder* parent_;
    int32_t field_;
    bool active_;
};

// Fills an opened IP-container message and finishes it: the port (the
// override when not negative, else the container's when not negative), then
// one IP number per address, so that they read in container order.
void encodeIpContainer(const util::IpContainer* container, int32_t portOverride, MessageEncoder& encoder);

}  // namespace correlation
