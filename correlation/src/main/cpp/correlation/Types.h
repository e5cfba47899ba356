// The engine's value types: the 64-bit handles behind which traces, links and
// attachments hide, their special values and layout, and the time and id
// types of the tracing calls. Plain values; any thread.
#pragma once

#include <cstdint>

namespace correlation {

class Link;

// Handles: slot index in bits 0-23, the slot's generation in bits 32-63.
typedef uint64_t HTessline;
typedef uint64_t HAttachment;

// A link's handle: a link-table slot (as above), the address of a link the
// engine keeps for the thread or hands over directly, or one of the special
// values below. Its own type so that no bare address or other handle passes
// for one, and no handle turns into a number unasked; numbers (from JavaScript,
// the special values) become handles implicitly.
struct HLink {
    uint64_t value;

    constexpr HLink(uint64_t handle = 0) : value(handle) {}  // NOLINT(google-explicit-constructor)
    // The handle that names the link by its address.
    static HLink ofAddress(const Link* link) { return HLink(reinterpret_cast<uintptr_t>(link)); }
    // The link a handle of ofAddress names.
    Link* address() const { return reinterpret_cast<Link*>(static_cast<uintptr_t>(value)); }

    friend constexpr bool operator==(HLink left, HLink right) { return left.value == right.value; }
    friend constexpr bool operator!=(HLink left, HLink right) { return left.value != right.value; }
};

typedef int64_t Ticks;
typedef int64_t NanoSeconds;
typedef int64_t MilliSeconds;
typedef uint32_t SerialNo;
typedef int32_t SensorId;
typedef int32_t ATTACHMENT_ID;
// A kind's field identifier; its meaning depends on the kind. Ids from 100
// name the complex (whole map) form of a field; -1 names no field.
typedef int32_t ATTACHMENT_FIELD_ID;
const ATTACHMENT_FIELD_ID ATTACHMENT_FIELD_UNUSED = -1;
typedef int64_t MethodId;

const HTessline INVALID_PATH = 0;
// A trace handle with this bit set names a path that is not traced: every
// operation on it succeeds without effect.
const uint64_t IGNORED_PATH_BIT = 0x80000000ULL;
// The ignored link; as an attachment handle, the attachment of an ignored path.
const uint64_t IGNORED_LINK = static_cast<uint64_t>(-2);
const HAttachment IGNORED_ATTACHMENT = static_cast<uint64_t>(-2);
// As startPath's incoming link: a root path that must not be traced. As an
// attachment handle: the caller passes an attachment address instead.
const uint64_t IGNORED_ROOTPATH_NOLINK = static_cast<uint64_t>(-3);
const HAttachment DIRECT_ATTACHMENT = static_cast<uint64_t>(-3);

// Which node an attachment request addresses; other values find nothing.
enum ATTACHMENT_TARGET : int32_t {
    NEXT_NODE_EVENT = 1,  // the node the next method event with the serial number opens
    CURRENT_NODE = 2,
    SPECIFIC_NODE = 3,  // the innermost open node with the serial number
};

const uint32_t HANDLE_INDEX_MASK = 0xFFFFFF;

inline uint32_t handleIndex(uint64_t handle) { return static_cast<uint32_t>(handle & HANDLE_INDEX_MASK); }
inline uint32_t handleGeneration(uint64_t handle) { return static_cast<uint32_t>(handle >> 32); }
inline uint64_t makeHandle(uint32_t generation, uint32_t index) {
    return (static_cast<uint64_t>(generation) << 32) | (index & HANDLE_INDEX_MASK);
}
// The handle of a path that is traced no further.
inline HTessline ignoredPathHandle(int32_t tagId) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(tagId)) << 32) | IGNORED_PATH_BIT;
}
inline bool isIgnoredPathHandle(HTessline handle) { return (handle & IGNORED_PATH_BIT) != 0; }

// Nanoseconds to microseconds, rounded to nearest; -1 (no time) stays -1.
inline int64_t nanosToMicros(NanoSeconds nanos) { return nanos == -1 ? -1 : (nanos + 500) / 1000; }

}  // namespace correlation
