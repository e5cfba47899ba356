/*
 * Compresses and decompresses whole buffers through zlib, mapping the format number to zlib's
 * window setting for both directions. Compression sizes its output up front and finishes in a
 * single deflate call. Decompression cannot know its output size, so it inflates chunk by chunk
 * and checks the caller's limit before a chunk is added.
 */
#include "Gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "util/BaseException.h"

namespace {

// The value also picks the wrapper zlib expects: 15 for a zlib header, -15 for raw data without
// one, and 31, which is 15 + 16, for gzip.
int windowBits(int format) {
    switch (format) {
        case Gzip::ZLIB:
            return 15;
        case Gzip::DEFLATE:
            return -15;
        default:
            return 31;
    }
}

[[noreturn]] void fail(const std::string& message) { throw util::BaseException(message); }

}  // namespace

std::vector<char> Gzip::compress(const std::string& input, int format) {
    const std::uint64_t bound = 2 * static_cast<std::uint64_t>(input.size()) + 38;
    // The bound is stored in a 32-bit avail_out below, so it has to fit; the largest input
    // accepted is 2147483628 bytes.
    if (bound > 0xFFFFFFFFu) fail("Gzip::compress: input too large");
    z_stream stream{};
    stream.next_in = input.empty() ? Z_NULL : reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits(format), 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        fail("Gzip::compress: failed on deflateInit2");
    }
    std::vector<char> output(static_cast<size_t>(bound));
    stream.next_out = reinterpret_cast<Bytef*>(output.data());
    stream.avail_out = static_cast<uInt>(bound);
    const int result = deflate(&stream, Z_FINISH);
    const size_t produced = stream.total_out;
    // Ended before the result is looked at, so that zlib's state is freed on failure too.
    const int end = deflateEnd(&stream);
    if (result != Z_STREAM_END) fail("Gzip::compress: failed on deflate");
    if (end != Z_OK) fail("Gzip::compress: failed on deflateEnd");
    output.resize(produced);
    return output;
}

std::string Gzip::decompress(const std::vector<char>& input, int format, std::size_t limit) {
    if (windowBits(format) == 31) {
        if (input.size() < 3) fail("Gzip::decompress: input too short");
        if (static_cast<unsigned char>(input[0]) != 0x1F || static_cast<unsigned char>(input[1]) != 0x8B ||
            input[2] != 0x08) {
            fail("Gzip::decompress: gzip magic number mismatch");
        }
    }
    if (static_cast<std::uint64_t>(input.size()) > 0xFFFFFFFFu) fail("Gzip::decompress: input too large");
    z_stream stream{};
    stream.next_in = input.empty() ? Z_NULL : reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    if (inflateInit2(&stream, windowBits(format)) != Z_OK) fail("Gzip::decompress: failed on inflateInit2");
    // The stream is ended on every path, also when appending throws.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
    std::string result;
    char chunk[1024];
    while (true) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        // Truncated input stops here: with nothing left to read, inflate makes no progress and
        // returns Z_BUF_ERROR, so the loop cannot spin.
        const int status = inflate(&stream, Z_SYNC_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) fail("Gzip::decompress: failed on inflate");
        const std::size_t produced = sizeof chunk - stream.avail_out;
        // The subtraction cannot wrap because result never grows past limit. With a limit of 1500,
        // a first chunk of 1024 passes and a second one fails, as only 476 bytes remain.
        if (produced > limit - result.size()) {
            fail("Gzip::decompress: output exceeds " + std::to_string(limit) + " bytes");
        }
        // Grown by doubling as append would, but never past the limit: a fresh
        // string takes the room asked for, where reserve would double it.
        if (result.size() + produced > result.capacity()) {
            std::string grown;
            // With a limit of 3000, a capacity of 2048 and 952 more bytes, doubling would ask for
            // 4096 and the limit cuts that to 3000.
            grown.reserve(std::min(limit, std::max(result.size() + produced, 2 * result.capacity())));
            grown.append(result);
            result.swap(grown);
        }
        result.append(chunk, produced);
        if (status == Z_STREAM_END) break;
    }
    // Released first so that inflateEnd does not run twice on the stream, and its status can be
    // checked.
    guard.release();
    if (inflateEnd(&stream) != Z_OK) fail("Gzip::decompress: failed on inflateEnd");
    return result;
}
