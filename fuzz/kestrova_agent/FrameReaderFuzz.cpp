// The companion's frame reader on any bytes, read in any splits: it yields
// exactly the frames a plain walk over the bytes finds, stops where that walk
// finds an empty or over-long frame, and never takes payload memory beyond
// the limit. The first input byte seeds the read splits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "agent/multiprocess/FrameReader.h"

namespace {

using agent::multiprocess::FrameReader;

constexpr std::uint32_t LIMIT = 4096;

// The frames and the final step of one pass over the whole input.
void walk(const std::uint8_t* data, std::size_t size, std::vector<std::vector<apr_byte_t>>& frames,
          FrameReader::Step& last) {
    std::size_t at = 0;
    last = FrameReader::Step::MORE;
    while (size - at >= FrameReader::HEADER_BYTES) {
        std::uint32_t length;
        std::memcpy(&length, data + at, sizeof(length));
        at += FrameReader::HEADER_BYTES;
        if (length == 0) {
            last = FrameReader::Step::EMPTY_FRAME;
            return;
        }
        if (length > LIMIT) {
            last = FrameReader::Step::TOO_LARGE;
            return;
        }
        if (size - at < length) return;
        frames.emplace_back(data + at, data + at + length);
        at += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::minstd_rand splits(data[0]);
    ++data;
    --size;
    std::vector<std::vector<apr_byte_t>> expected;
    FrameReader::Step expectedLast;
    walk(data, size, expected, expectedLast);

    FrameReader reader;
    std::vector<std::vector<apr_byte_t>> frames;
    std::vector<std::vector<apr_byte_t>> reuse;
    FrameReader::Step last = FrameReader::Step::MORE;
    std::size_t at = 0;
    while (at < size && last == FrameReader::Step::MORE) {
        const std::size_t wanted = 1 + splits() % 64;
        const std::size_t count = std::min({wanted, reader.spaceLength(), size - at});
        std::memcpy(reader.space(), data + at, count);
        at += count;
        last = reader.advance(count, LIMIT, frames, &reuse);
        if (reader.getExpectedLength() > LIMIT && last == FrameReader::Step::MORE) __builtin_trap();
    }
    if (frames != expected || last != expectedLast) __builtin_trap();
    return 0;
}
