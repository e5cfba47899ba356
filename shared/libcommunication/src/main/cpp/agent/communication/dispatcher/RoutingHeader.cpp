/*
 * Assembles an outgoing routing header in memory taken from a message allocator.
 * buildRoutingHeader copies the routing values, adds a time stamp if one is available, lets
 * appendAttribute convert the attributes one at a time, and finally has the caller's callback
 * write the payload into a block that already belongs to the header. At both levels an AutoPointer
 * holds the unfinished message, so an exception on the way releases it, and release() hands it on
 * once it is complete.
 */
#include "agent/communication/dispatcher/RoutingHeader.h"

#include <cstring>
#include <exception>

#include "agent/communication/AutoPointer.h"
#include "agent/communication/Message.h"
#include "agent/communication/OutOfMessageBuffersException.h"
#include "protocols/dispatching.pb-c.h"
#include "util/IClockProvider.h"

namespace agent {
namespace communication {
namespace dispatcher {

namespace {

using HeaderMessage = Message<Protocols__Dispatching__Message, protocols__dispatching__message__init>;
using AttributeMessage = Message<Protocols__Dispatching__Attribute, protocols__dispatching__attribute__init>;

// std::visit picks the overload by the type the key holds. Text is converted through the
// allocator, while an enum key is stored in place. The case tag must match the member written,
// because packing and logging read the oneof through it.
struct KeyWriter {
    MessageAllocator& allocator;
    AttributeMessage& attribute;
    void operator()(const util::EncodedString& key) const {
        attribute.setString(allocator, &Protocols__Dispatching__Attribute::stringkey, key);
        attribute->key_case = PROTOCOLS__DISPATCHING__ATTRIBUTE__KEY_STRING_KEY;
    }
    void operator()(AttributeKey key) const {
        attribute->enumkey = static_cast<Protocols__Dispatching__ATTRIBUTEKEY>(key);
        attribute->key_case = PROTOCOLS__DISPATCHING__ATTRIBUTE__KEY_ENUM_KEY;
    }
};

// The type of the value decides its wire form: an EncodedString becomes a string value, whereas a
// std::string stands for raw bytes and is copied by length, so zero bytes inside it survive.
struct ValueWriter {
    MessageAllocator& allocator;
    AttributeMessage& attribute;
    void operator()(const util::EncodedString& value) const {
        attribute.setString(allocator, &Protocols__Dispatching__Attribute::stringvalue, value);
        attribute->value_case = PROTOCOLS__DISPATCHING__ATTRIBUTE__VALUE_STRING_VALUE;
    }
    void operator()(const std::string& bytes) const {
        attribute->bytesvalue = detail::copyBytes(allocator, bytes.data(), bytes.size());
        attribute->value_case = PROTOCOLS__DISPATCHING__ATTRIBUTE__VALUE_BYTES_VALUE;
    }
};

void appendAttribute(MessageAllocator& allocator, HeaderMessage& header, const SendContext::Attribute& source) {
    AttributeMessage attribute = AttributeMessage::create(allocator);
    // Covers the two conversions below, either of which may throw. The attribute joins the header
    // only after both succeed, so the header never holds one with a key but no value.
    AutoPointer owner(allocator, attribute.get(), AutoPointer::Kind::MESSAGE);
    std::visit(KeyWriter{allocator, attribute}, source.key);
    std::visit(ValueWriter{allocator, attribute}, source.value);
    owner.release();
    header.append(allocator, &Protocols__Dispatching__Message::n_attributes,
                  &Protocols__Dispatching__Message::attributes, attribute.get());
}

}  // namespace

Protocols__Dispatching__Message* buildRoutingHeader(MessageAllocator& allocator, const RoutingValues& values,
                                                    const Attributes& attributes, util::IClockProvider* clusterTime,
                                                    std::size_t payloadSize, const PayloadWriter& writePayload) {
    HeaderMessage header = HeaderMessage::create(allocator);
    AutoPointer owner(allocator, header.get(), AutoPointer::Kind::MESSAGE);
    // protobuf-c packs an optional field only when its has_ flag is set; a value assigned without
    // the flag would silently be missing from the wire, so the two are set in pairs.
    header->has_sender = true;
    header->sender = static_cast<Protocols__Dispatching__ENTITYTYPE>(values.sender);
    header->has_target = true;
    header->target = static_cast<Protocols__Dispatching__ENTITYTYPE>(values.target);
    // The 32-bit ids are deprecated in the schema but still what the server reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    header->has_senderid = true;
    header->senderid = values.senderId;
    header->has_targetid = true;
    header->targetid = values.targetId;
#pragma GCC diagnostic pop
    header->has_meptype = true;
    header->meptype = static_cast<Protocols__Dispatching__MEPTYPE>(values.mepType);
    header->has_priority = true;
    header->priority = static_cast<Protocols__Dispatching__PRIORITY>(values.priority);
    header->has_messageid = true;
    header->messageid = values.messageId;
    header->has_contenttype = true;
    header->contenttype = static_cast<Protocols__Dispatching__CONTENTTYPE>(values.contentType);
    // Without cluster time the field stays absent; no local time is put in its place.
    if (clusterTime != nullptr && clusterTime->hasClusterTime()) {
        header->has_timestamp = true;
        header->timestamp = clusterTime->getTimeMillis();
    }
    for (const SendContext::Attribute& attribute : attributes) {
        // The try block sits inside the loop, so one bad attribute costs only itself: if the
        // second of three fails, the first and third are still appended.
        try {
            appendAttribute(allocator, header, attribute);
        } catch (const std::exception&) {
            // an attribute that cannot be converted is left out
        }
    }
    // With a size of 0 no block is allocated and writePayload is not called, so an empty function
    // is acceptable then.
    if (payloadSize > 0) {
        auto* block = static_cast<std::uint8_t*>(allocator.alloc(payloadSize));
        if (block == nullptr) {
            throw OutOfMessageBuffersException();
        }
        // The block is attached before writePayload runs, so that the guard frees it along with
        // the header if the callback throws. The length is already fixed here, so the callback has
        // to fill exactly payloadSize bytes.
        header->messagecontent.data = block;
        header->messagecontent.len = payloadSize;
        writePayload(block);
    }
    // From here the caller owns the header and everything attached to it.
    owner.release();
    return header.get();
}

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
