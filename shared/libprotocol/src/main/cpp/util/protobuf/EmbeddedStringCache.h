// A string table filled while a message whose string fields are 32-bit indices
// is built; each distinct string (text and CCSID) is kept once and the table
// travels inside the same message as a protocols.messages.shared.EmbeddedStringCache.
// Lives for the building of one message; no lock, its user serialises access.
#pragma once

#include <cstdint>
#include <memory>

#include "util/EncodedString.h"

struct Protocols__Messages__Shared__EmbeddedStringCache;

namespace agent {
namespace communication {
class MessageAllocator;
}
}  // namespace agent

namespace util {
namespace protobuf {

class EmbeddedStringCache {
public:
    class Impl;

    EmbeddedStringCache();
    ~EmbeddedStringCache();
    EmbeddedStringCache(const EmbeddedStringCache&) = delete;
    EmbeddedStringCache& operator=(const EmbeddedStringCache&) = delete;

    // The index of the string, from 0 in order of first appearance.
    // Throws: AssertionErrorException when the table is full.
    std::int32_t put(const util::EncodedString& encodedString);
    std::size_t size() const;

    // The table as a message whose i-th string is index i.
    // Throws: OutOfMessageBuffersException (nothing is left allocated then).
    Protocols__Messages__Shared__EmbeddedStringCache* toMessage(
        agent::communication::MessageAllocator& allocator) const;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace protobuf
}  // namespace util
