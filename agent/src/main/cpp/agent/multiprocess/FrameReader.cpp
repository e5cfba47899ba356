/*
 * One counter, received_, drives the reader: below 4 bytes reads go into the header, after that
 * into a payload buffer sized once from the announced length. A completed frame resets the state
 * for the next header.
 */
#include "agent/multiprocess/FrameReader.h"

#include <cstring>

namespace agent {
namespace multiprocess {

apr_byte_t* FrameReader::space() {
    if (!headerComplete()) return header_ + received_;
    // For a 10-byte payload with 7 bytes received, the next read goes to offset 3 and may bring 7
    // more.
    return buffer_.data() + (received_ - HEADER_BYTES);
}

std::size_t FrameReader::spaceLength() const {
    if (!headerComplete()) return HEADER_BYTES - static_cast<std::size_t>(received_);
    return static_cast<std::size_t>(expectedLength_ - (received_ - HEADER_BYTES));
}

FrameReader::Step FrameReader::advance(std::size_t count, std::uint32_t maxPayload,
                                       std::vector<std::vector<apr_byte_t>>& frames,
                                       std::vector<std::vector<apr_byte_t>>* reuse) {
    const bool header = !headerComplete();
    received_ += count;
    if (header) {
        if (!headerComplete()) return Step::MORE;
        std::memcpy(&expectedLength_, header_, HEADER_BYTES);
        if (expectedLength_ == 0) return Step::EMPTY_FRAME;
        if (expectedLength_ > maxPayload) return Step::TOO_LARGE;
        if (reuse != nullptr && !reuse->empty()) {
            buffer_ = std::move(reuse->back());
            reuse->pop_back();
        }
        buffer_.resize(expectedLength_);
        return Step::MORE;
    }
    // Summed in 64 bits, as a length near the 32-bit maximum plus the header would wrap.
    if (received_ == static_cast<std::uint64_t>(expectedLength_) + HEADER_BYTES) {
        frames.push_back(std::move(buffer_));
        buffer_ = std::vector<apr_byte_t>();
        expectedLength_ = 0;
        received_ = 0;
    }
    return Step::MORE;
}

}  // namespace multiprocess
}  // namespace agent
