/*
 * Compresses bytes with zlib's deflate and hands the gzip output, block by block, to another
 * writer: a run file of its own or one the caller lends. Writes and skips both end in deflateInto,
 * which drives zlib until the input is used up. The first error is remembered, so the stream
 * cannot go on past a lost block. Closing writes the gzip trailer, frees zlib's state and ends the
 * owned file, in that order, since the trailer still needs the file open.
 */
#include "dumpproc/base/GZFileWriter.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace dumpproc {

namespace {

const char OPEN_FAILED[] = "GZFileWriter: opening file failed";
const size_t OUT_BLOCK = 64 * 1024;
const uint64_t ZERO_BLOCK = 64 * 1024;
// deflate's window bits with 16 added: a gzip header and trailer.
const int GZIP_WINDOW = 15 + 16;

z_stream* zstream(void* stream) { return static_cast<z_stream*>(stream); }

// The first digit in the mode is the level: "wb1" gives 1, and a mode without a digit gives zlib's
// default.
int levelOf(const char* mode) {
    for (const char* at = mode; *at != '\0'; ++at) {
        if (*at >= '0' && *at <= '9') return *at - '0';
    }
    return Z_DEFAULT_COMPRESSION;
}

// A deflate stream writing gzip at the mode's level; throws when zlib cannot start.
void* startDeflate(const char* mode) {
    // The parentheses zero the struct: zlib reads zalloc, zfree and opaque at its start, and null
    // there selects its own allocator.
    z_stream* stream = new z_stream();
    if (deflateInit2(stream, levelOf(mode), Z_DEFLATED, GZIP_WINDOW, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete stream;
        throw std::runtime_error(OPEN_FAILED);
    }
    return stream;
}

}  // namespace

GZFileWriter::GZFileWriter(const std::string& path, const char* mode)
    : file_(std::make_unique<RunFile>(path, RunFile::Charge::RUN)), out_(file_.get()) {
    // zlib's 'x': the file must be new.
    const bool fresh = std::strchr(mode, 'x') != nullptr;
    if (!file_->open(fresh ? RunFile::Creation::NEW : RunFile::Creation::REPLACE, 0600)) {
        throw std::runtime_error(OPEN_FAILED);
    }
    // Kept only once zlib started: a new file it could not fill goes again.
    stream_ = startDeflate(mode);
    file_->keep();
}

GZFileWriter::GZFileWriter(FileWriter& out, const char* mode) : out_(&out), stream_(startDeflate(mode)) {}

// The result is lost here, so a caller that must know whether the stream is whole calls close
// itself first.
GZFileWriter::~GZFileWriter() { (void)close(); }

bool GZFileWriter::deflateInto(int flush, const void* data, uint64_t length) {
    z_stream* stream = zstream(stream_);
    unsigned char out[OUT_BLOCK];
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint64_t left = length;
    for (;;) {
        if (stream->avail_in == 0 && left > 0) {
            // avail_in is 32 bits wide, so a 5 GiB buffer goes in as 4294967295 bytes and then
            // 1073741825.
            const uint64_t piece = std::min<uint64_t>(left, UINT_MAX);
            stream->next_in = const_cast<unsigned char*>(bytes);
            stream->avail_in = static_cast<unsigned>(piece);
            bytes += piece;
            left -= piece;
        }
        // Z_FINISH may only come with the last piece, as zlib takes no new input after it.
        const int piecesFlush = left > 0 ? Z_NO_FLUSH : flush;
        stream->next_out = out;
        stream->avail_out = sizeof out;
        const int result = ::deflate(stream, piecesFlush);
        // Z_BUF_ERROR is no failure: it only says nothing was left to do, as when the previous
        // round filled the block exactly.
        if (result == Z_STREAM_ERROR) return false;
        const uint64_t produced = sizeof out - stream->avail_out;
        if (produced > 0 && out_->write(out, produced) != static_cast<int64_t>(produced)) return false;
        // Finishing lasts until zlib reports the stream's end. Otherwise a full block means more
        // output may be waiting, so only a partly filled one with all input used ends the loop.
        if (flush == Z_FINISH ? result == Z_STREAM_END : (stream->avail_in == 0 && left == 0 && produced < sizeof out))
            return true;
    }
}

int64_t GZFileWriter::write(const void* data, uint64_t length) {
    if (stream_ == nullptr || failed_) return -1;
    if (length == 0) return 0;
    if (!deflateInto(Z_NO_FLUSH, data, length)) {
        failed_ = true;
        return -1;
    }
    return static_cast<int64_t>(length);
}

int64_t GZFileWriter::skip(uint64_t length) {
    if (stream_ == nullptr || failed_) return -1;
    static const unsigned char zeros[ZERO_BLOCK] = {};
    for (uint64_t left = length; left > 0;) {
        // A skip of 150000 compresses blocks of 65536, 65536 and 18928 zeros.
        const uint64_t piece = std::min(left, ZERO_BLOCK);
        if (write(zeros, piece) < 0) return -1;
        left -= piece;
    }
    // The offset counts uncompressed bytes, as the caller sees the stream, not the size of the
    // output.
    return static_cast<int64_t>(zstream(stream_)->total_in);
}

bool GZFileWriter::close() {
    if (stream_ == nullptr) return false;
    z_stream* stream = zstream(stream_);
    // After a failure no trailer is tried, but zlib's state is still freed and the file closed.
    bool whole = !failed_ && deflateInto(Z_FINISH, nullptr, 0);
    (void)deflateEnd(stream);
    delete stream;
    stream_ = nullptr;
    if (file_ && !file_->close()) whole = false;
    return whole;
}

}  // namespace dumpproc
