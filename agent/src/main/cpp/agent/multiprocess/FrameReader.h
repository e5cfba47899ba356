// Reassembles the frames of one cluster connection (a 4-byte payload length,
// then the payload) from reads of any size: the caller reads into the space
// the reader offers and reports how much arrived. The length is checked
// against the payload limit before any payload memory is taken. Owned by the
// companion's server socket, one per connection; one thread.
#pragma once

#include <apr.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace agent {
namespace multiprocess {

class FrameReader {
public:
    static constexpr std::uint32_t HEADER_BYTES = 4;

    enum class Step {
        // Read on.
        MORE,
        // The header announced an empty payload: the stream is taken as ended.
        EMPTY_FRAME,
        // The header announced more than the limit.
        TOO_LARGE,
    };

    // Where the next read goes and how many bytes it may bring. Requires: the
    // previous step was MORE. Throws std::bad_alloc when the payload's memory
    // cannot be had.
    apr_byte_t* space();
    std::size_t spaceLength() const;
    // count bytes arrived in space(); a complete frame's payload is moved
    // into frames. reuse: an empty buffer for the next payload, taken when
    // one is needed (may be null).
    Step advance(std::size_t count, std::uint32_t maxPayload, std::vector<std::vector<apr_byte_t>>& frames,
                 std::vector<std::vector<apr_byte_t>>* reuse);
    // The payload length of the frame being read; 0 while its header is incomplete.
    std::uint32_t getExpectedLength() const { return headerComplete() ? expectedLength_ : 0; }
    bool headerComplete() const { return received_ >= HEADER_BYTES; }

private:
    std::uint8_t header_[HEADER_BYTES] = {0, 0, 0, 0};
    std::uint32_t expectedLength_ = 0;
    // Header and payload bytes of the current frame so far.
    std::uint64_t received_ = 0;
    std::vector<apr_byte_t> buffer_;
};

}  // namespace multiprocess
}  // namespace agent
