/*
 * Encodes protobuf fields into a shared output that is filled back to front, so every write
 * appends the value first, then a byte string's length, and the tag last. Nested messages form a
 * chain of encoders over that one output: start() suspends the parent, and finish() closes the
 * nested message and wakes the parent. Calls made later therefore appear earlier in the final
 * message.
 */
#include "correlation/attachments/MessageEncoder.h"

#include "util/IllegalArgumentException.h"
#include "util/Preconditions.h"

namespace correlation {

// Reports the calling write's name, while the file and line are those of this check.
void MessageEncoder::requireActive(const char* function) const {
    if (!active_) util::detail::throwAssertionError("isActive", function, __FILE__, __LINE__);
}

// The tag packs the field number above three bits of wire type: field 2 with type 2 gives 2 << 3 |
// 2 = 18.
void MessageEncoder::writeTag(int32_t field, uint32_t wireType) {
    output_->appendVarint(static_cast<uint64_t>(static_cast<uint32_t>(field)) << 3 | wireType);
}

// The nested encoder keeps a pointer to this one, so this one must stay in place until the nested
// one finishes.
MessageEncoder MessageEncoder::start(int32_t field) {
    requireActive(__PRETTY_FUNCTION__);
    active_ = false;
    output_->openMessage();
    return MessageEncoder(*output_, this, field);
}

void MessageEncoder::finish() {
    // The active check makes a second finish() harmless; the outermost encoder has no length or
    // tag to write.
    if (parent_ != nullptr && active_) {
        output_->closeMessage(field_);
        parent_->active_ = true;
    }
    active_ = false;
}

void MessageEncoder::writeInt32(int32_t field, int32_t value) {
    requireActive(__PRETTY_FUNCTION__);
    // A negative value is sign-extended: ten bytes.
    output_->appendVarint(static_cast<uint64_t>(static_cast<int64_t>(value)));
    writeTag(field, 0);
}

void MessageEncoder::writeInt64(int32_t field, int64_t value) {
    requireActive(__PRETTY_FUNCTION__);
    output_->appendVarint(static_cast<uint64_t>(value));
    writeTag(field, 0);
}

void MessageEncoder::writeBool(int32_t field, bool value) {
    requireActive(__PRETTY_FUNCTION__);
    output_->appendVarint(value ? 1 : 0);
    writeTag(field, 0);
}

void MessageEncoder::writeBytes(int32_t field, const void* data, size_t length) {
    requireActive(__PRETTY_FUNCTION__);
    output_->appendReversed(static_cast<const uint8_t*>(data), length);
    output_->appendVarint(length);
    writeTag(field, 2);
}

void MessageEncoder::writeHashableString(int32_t field, const util::HashableString& value) {
    // An empty value returns before the active check, so it is accepted even on an inactive
    // encoder.
    if (value.isEmpty()) return;
    requireActive(__PRETTY_FUNCTION__);
    const bool textForm = !value.isUnavailable() && value.getHash() == 0;
    if (textForm && value.getCcsid() == 0) {
        // Checked before the nested message opens, so the output stays usable.
        throw util::IllegalArgumentException("value.ccsid() != util::ccsid::CCSID_INVALID");
    }
    MessageEncoder nested = start(field);
    if (value.isUnavailable()) {
        nested.writeBool(5, true);
    } else if (value.getHash() != 0) {
        uint8_t bytes[8];
        // Lowest byte first, the order a fixed 64-bit field (wire type 1) has once the output is
        // reversed.
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value.getHash() >> (8 * i));
        output_->appendReversed(bytes, sizeof(bytes));
        nested.writeTag(1, 1);
    } else {
        nested.writeBytes(3, value.data(), value.length());
        nested.writeInt32(2, value.getCcsid());
        if (value.isTruncated()) nested.writeBool(4, true);
    }
    nested.finish();
}

void encodeIpContainer(const util::IpContainer* container, int32_t portOverride, MessageEncoder& encoder) {
    // An override of 0 still counts as a port; only a negative one falls back to the container.
    if (portOverride >= 0) {
        encoder.writeInt32(1, portOverride);
    } else if (container != nullptr && container->getPort() >= 0) {
        encoder.writeInt32(1, container->getPort());
    }
    if (container != nullptr) {
        const std::vector<util::IpContainer::Address>& addresses = container->getAddresses();
        for (size_t i = addresses.size(); i > 0; --i) {
            const util::IpContainer::Address& address = addresses[i - 1];
            MessageEncoder number = encoder.start(2);
            number.writeInt32(1, address.getType());
            // Any other address type is still written, with zero address bytes.
            const size_t length = address.getType() == util::IpContainer::Address::IPv4   ? 4
                                  : address.getType() == util::IpContainer::Address::IPv6 ? 16
                                                                                          : 0;
            number.writeBytes(2, address.getBytes(), length);
            number.finish();
        }
    }
    encoder.finish();
}

}  // namespace correlation
