// The untyped operations behind Message<>: every block they take comes from
// the given allocator, so protobuf_c_message_free_unpacked with that
// allocator frees the whole tree. Single-threaded per message.
#pragma once

#include <cstddef>
#include <cstdint>

#include <protobuf-c/protobuf-c.h>

#include "util/EncodedString.h"

struct Protocols__Dispatching__String;

namespace agent {
namespace communication {

class MessageAllocator;

namespace detail {

// A block of `size` bytes initialised by `init`, traced under the descriptor's
// name. Throws: OutOfMessageBuffersException.
void* createMessage(MessageAllocator& allocator, const ProtobufCMessageDescriptor* descriptor, std::size_t size,
                    void (*init)(void*));

// A protocols.dispatching.String holding all bytes of the encoded string.
// Throws: IllegalArgumentException for CCSID_INVALID,
// OutOfMessageBuffersException (nothing is left allocated then).
Protocols__Dispatching__String* createString(MessageAllocator& allocator, const util::EncodedString& encoded);
// The same over `length` bytes at `data`, copied once into the allocator.
Protocols__Dispatching__String* createString(MessageAllocator& allocator, const void* data, std::size_t length,
                                             std::uint16_t ccsid);
// The same, also for CCSID_INVALID (a text the protocol carries as unset,
// with ccsid 0).
Protocols__Dispatching__String* createStringAsIs(MessageAllocator& allocator, const void* data, std::size_t length,
                                                 std::uint16_t ccsid);

// A NUL-terminated copy of at most the first 32768 characters.
// Throws: OutOfMessageBuffersException.
char* copyText(MessageAllocator& allocator, const char* text);

// A bytes field value holding a copy of `length` bytes at `data` (no block
// for 0 bytes). Throws: OutOfMessageBuffersException.
ProtobufCBinaryData copyBytes(MessageAllocator& allocator, const void* data, std::size_t length);

// Appends one element of `elementSize` bytes to an array that grows in steps of
// 8 elements. On failure the array stays as it was, `elementMessage` (when
// given) is freed and OutOfMessageBuffersException is thrown.
void appendElement(MessageAllocator& allocator, std::size_t& count, void*& array, std::size_t elementSize,
                   const void* element, ProtobufCMessage* elementMessage);

}  // namespace detail
}  // namespace communication
}  // namespace agent
