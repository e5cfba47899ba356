/*
 * Compresses a response body as a single deflate stream whose state lives across calls. The stream
 * is set up lazily by the first compress, or by finish if nothing was compressed, and both drive
 * the same loop that collects deflate's output. Because nothing is flushed between pieces, a call
 * may return no bytes while deflate holds them back; finish must run at the end to get them out.
 * After that, further input is an error.
 */
#include "technology/ws/filter/GzipOutputStream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "technology/ws/ConditionalLog.h"
#include "util/BaseException.h"
#include "util/FormatString.h"

namespace technology {
namespace ws {
namespace filter {

namespace {

constexpr size_t outputBlockSize = 16384;

}  // namespace

GzipOutputStream::GzipOutputStream(ConditionalLog* log, bool useGzip) : log_(log), useGzip_(useGzip) {
    std::memset(&stream_, 0, sizeof(stream_));
}

// finish has already released the zlib state, so it is released here only for a stream that was
// started and not finished.
GzipOutputStream::~GzipOutputStream() {
    if (initialized_ && !finished_) deflateEnd(&stream_);
}

bool GzipOutputStream::initialize(bool zlibFormat) {
    // The window bits choose the wrapper: 31 for gzip, 15 for zlib, -15 for raw deflate. They are
    // fixed for the stream, so zlibFormat counts only in the call that initializes it.
    const int windowBits = useGzip_ ? 31 : (zlibFormat ? 15 : -15);
    const int result = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    if (result != Z_OK) {
        if (log_ != nullptr && log_->isEnabled(util::Log::LOG_WARNING)) {
            log_->logf(util::Log::LOG_WARNING, "error compressing data stream, init: %d", result);
        }
        return false;
    }
    initialized_ = true;
    return true;
}

// Runs deflate with the flush mode until it needs more input (or, for
// Z_FINISH, reports the end), appending what it produces.
void GzipOutputStream::step(std::string& result, int flush) {
    char block[outputBlockSize];
    while (true) {
        // Each round offers a fresh block and appends only the part deflate filled. With 40000
        // bytes to give out, the rounds append 16384, 16384 and 7232, and the unused space in the
        // third shows that nothing more is waiting.
        stream_.next_out = reinterpret_cast<Bytef*>(block);
        stream_.avail_out = static_cast<uInt>(sizeof(block));
        const int status = deflate(&stream_, flush);
        result.append(block, sizeof(block) - stream_.avail_out);
        if (status == Z_STREAM_END) {
            if (flush == Z_FINISH) return;
            throw util::BaseException(
                util::formatString("error compressing remaining data, flush: %d, deflate: Z_STREAM_END", flush));
        }
        if (status == Z_MEM_ERROR) throw std::bad_alloc();
        // Z_BUF_ERROR is not fatal: it only says that this call could make no progress, for
        // example when the round before filled the block exactly and took the last input.
        if (status != Z_OK && status != Z_BUF_ERROR) {
            throw util::BaseException(
                util::formatString("error compressing remaining data, flush: %d, deflate: %d", flush, status));
        }
        // Without Z_FINISH, deflate is done once it left output space unused
        // with all input taken.
        if (flush != Z_FINISH && stream_.avail_in == 0 && stream_.avail_out != 0) return;
        if (status == Z_BUF_ERROR && stream_.avail_out != 0) return;
    }
}

std::string GzipOutputStream::compress(const std::string& input, bool zlibFormat) {
    std::string result;
    // Even an empty input starts the stream, so isStarted turns true. After finish, an empty input
    // returns an empty string, while other input reaches the throw below.
    if (!initialized_ && !finished_ && !initialize(zlibFormat)) return result;
    size_t offset = 0;
    while (offset < input.size()) {
        // avail_in is a uInt, so a larger input is handed over in chunks of at most INT_MAX bytes.
        const size_t chunk = std::min<size_t>(input.size() - offset, INT_MAX);
        if (finished_) {
            KESTROVA_WS_DEBUG(log_, DebugCategory::RUM,
                              "GzipDataFragment: ignoring %u B buffered data beyond end of compressed stream",
                              static_cast<unsigned>(chunk));
            throw util::BaseException(util::formatString("error compressing remaining data, flush: %d, deflate: %d",
                                                         Z_NO_FLUSH, Z_STREAM_ERROR));
        }
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + offset));
        stream_.avail_in = static_cast<uInt>(chunk);
        step(result, Z_NO_FLUSH);
        offset += chunk;
    }
    return result;
}

void GzipOutputStream::finish(std::string& result) {
    if (finished_) return;
    // A body that never went through compress still gets a complete, empty stream; when the coding
    // is not gzip, it is in raw deflate form.
    if (!initialized_ && !initialize(false)) return;
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    step(result, Z_FINISH);
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "compress completed: input %lu bytes, compressed to %lu bytes",
                      static_cast<unsigned long>(stream_.total_in), static_cast<unsigned long>(stream_.total_out));
    deflateEnd(&stream_);
    // Guards against a second end marker and keeps the destructor from releasing the zlib state
    // again.
    finished_ = true;
}

}  // namespace filter
}  // namespace ws
}  // namespace technology
