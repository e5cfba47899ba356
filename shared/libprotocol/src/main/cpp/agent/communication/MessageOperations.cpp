/*
 * Builds protobuf-c messages and their fields in blocks from one MessageAllocator and copies the
 * given bytes into them. The functions share a pattern: take a block, turn a null result into
 * OutOfMessageBuffersException, then fill the block. Both createString overloads end in
 * createStringAsIs, which gets its message from createMessage and adds a second block for the
 * text. appendElement alone replaces an existing block, and does so only once the larger one is in
 * hand.
 */
#include "agent/communication/MessageOperations.h"

#include <cstring>

#include "agent/communication/MessageAllocator.h"
#include "agent/communication/OutOfMessageBuffersException.h"
#include "protocols/dispatching.pb-c.h"
#include "util/Preconditions.h"

namespace agent {
namespace communication {
namespace detail {

namespace {
constexpr std::size_t MAX_TEXT_LENGTH = 32768;
constexpr std::size_t ARRAY_STEP = 8;
}  // namespace

void* createMessage(MessageAllocator& allocator, const ProtobufCMessageDescriptor* descriptor, std::size_t size,
                    void (*init)(void*)) {
    void* block = allocator.alloc(size);
    if (block == nullptr) {
        throw OutOfMessageBuffersException();
    }
    // The initialiser writes straight through the pointer, so the null check has to come first.
    init(block);
    MessageAllocator::traceAllocation(&allocator, block, descriptor->name, nullptr);
    return block;
}

Protocols__Dispatching__String* createString(MessageAllocator& allocator, const util::EncodedString& encodedString) {
    return createString(allocator, encodedString.data(), encodedString.length(), encodedString.ccsid());
}

Protocols__Dispatching__String* createString(MessageAllocator& allocator, const void* data, std::size_t length,
                                             std::uint16_t ccsid) {
    // Checked before anything is allocated, so a refused CCSID leaves nothing to free.
    KESTROVA_REQUIRE_ARGUMENT_TEXT(ccsid != util::ccsid::CCSID_INVALID,
                                   "encodedString.ccsid() != util::ccsid::CCSID_INVALID");
    return createStringAsIs(allocator, data, length, ccsid);
}

Protocols__Dispatching__String* createStringAsIs(MessageAllocator& allocator, const void* data, std::size_t length,
                                                 std::uint16_t ccsid) {
    auto* string = static_cast<Protocols__Dispatching__String*>(
        createMessage(allocator, &protocols__dispatching__string__descriptor, sizeof(Protocols__Dispatching__String),
                      [](void* block) {
                          protocols__dispatching__string__init(static_cast<Protocols__Dispatching__String*>(block));
                      }));
    // The allocator answers a request for 0 bytes with null, which would look like exhaustion, so
    // an empty text takes no second block.
    if (length > 0) {
        void* bytes = allocator.alloc(length);
        if (bytes == nullptr) {
            // The caller has no pointer to the message yet, so unless it is returned here its
            // bytes stay counted against the budget.
            allocator.free(string);
            throw OutOfMessageBuffersException();
        }
        MessageAllocator::traceAllocation(&allocator, bytes, "ProtobufCBinaryData", string);
        std::memcpy(bytes, data, length);
        string->value.data = static_cast<std::uint8_t*>(bytes);
    }
    string->value.len = length;
    // protobuf-c packs an optional scalar or bytes field only when its flag is set, so even an
    // empty text or ccsid 0 is sent as present.
    string->has_value = 1;
    string->ccsid = ccsid;
    string->has_ccsid = 1;
    return string;
}

char* copyText(MessageAllocator& allocator, const char* text) {
    // A text of 40000 characters gives length 32768 and a block of 32769 bytes, the last for the
    // terminator.
    const std::size_t length = strnlen(text, MAX_TEXT_LENGTH);
    auto* copy = static_cast<char*>(allocator.alloc(length + 1));
    if (copy == nullptr) {
        throw OutOfMessageBuffersException();
    }
    MessageAllocator::traceAllocation(&allocator, copy, "char *", nullptr);
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

ProtobufCBinaryData copyBytes(MessageAllocator& allocator, const void* data, std::size_t length) {
    ProtobufCBinaryData bytes{length, nullptr};
    if (length == 0) {
        return bytes;
    }
    bytes.data = static_cast<std::uint8_t*>(allocator.alloc(length));
    if (bytes.data == nullptr) {
        throw OutOfMessageBuffersException();
    }
    MessageAllocator::traceAllocation(&allocator, bytes.data, "ProtobufCBinaryData", nullptr);
    std::memcpy(bytes.data, data, length);
    return bytes;
}

void appendElement(MessageAllocator& allocator, std::size_t& count, void*& array, std::size_t elementSize,
                   const void* element, ProtobufCMessage* elementMessage) {
    // The capacity is not stored but follows from the count: at 0, 8, 16 and so on the array is
    // full. At count 8 a block for 16 elements is taken, and counts 9 to 15 write in place, so an
    // array passed in must have been grown by the same rule.
    if (count % ARRAY_STEP == 0) {
        void* grown = allocator.alloc((count + ARRAY_STEP) * elementSize);
        if (grown == nullptr) {
            // Neither array nor count has changed yet. The element message is released here, so
            // the caller must not free it again.
            if (elementMessage != nullptr) {
                MessageAllocator::freeUnpacked(elementMessage);
            }
            throw OutOfMessageBuffersException();
        }
        MessageAllocator::traceAllocation(&allocator, array, "AutoPointer", nullptr);
        MessageAllocator::traceAllocation(&allocator, grown, __FILE__ ":appendElement", nullptr);
        if (count > 0) {
            std::memcpy(grown, array, count * elementSize);
        }
        if (array != nullptr) {
            allocator.free(array);
        }
        array = grown;
    }
    std::memcpy(static_cast<char*>(array) + count * elementSize, element, elementSize);
    ++count;
}

}  // namespace detail
}  // namespace communication
}  // namespace agent
