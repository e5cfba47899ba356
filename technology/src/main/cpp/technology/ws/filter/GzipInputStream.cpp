/*
 * Inflates a body that arrives in pieces, keeping the zlib state, the unread input and the
 * end-of-stream flags between calls so that a compressed stream may be split anywhere. A read
 * takes a new block from the inner fragment only when the previous one is used up, picks the
 * format on the first block, and loops until it has a result to report. Data after a finished
 * stream either starts another gzip member or switches to dropping, while undecodable data ends
 * decoding for good. The capture sits between the inner fragment and the block, so it sees the
 * compressed input first.
 */
#include "technology/ws/filter/GzipInputStream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "technology/ws/ConditionalLog.h"
#include "technology/ws/filter/DataFragment.h"

namespace technology {
namespace ws {
namespace filter {

namespace {

// Tests the two-byte zlib header: the low four bits of the first byte must be 8 (deflate), the
// window size within limits, and the pair, read as a big-endian number, a multiple of 31. For 0x78
// 0x9C that is 120 * 256 + 156 = 30876 = 31 * 996, so it matches. Raw deflate has no such header.
bool isZlibHeader(const unsigned char* bytes, int64_t length) {
    if (length < 2) return false;
    const unsigned b0 = bytes[0];
    const unsigned b1 = bytes[1];
    return (b0 & 0x0F) == 8 && b0 <= 0x7F && (b0 * 256 + b1) % 31 == 0;
}

bool looksLikePlaintext(unsigned char first) { return first == ' ' || first == '\r' || first == '\n' || first == '<'; }

}  // namespace

GzipInputStream::MalformedDataException::MalformedDataException(bool dataAvailable, std::vector<char> data)
    : util::BaseException("GzipInputStream::MalformedDataException"),
      dataAvailable_(dataAvailable),
      data_(std::move(data)) {}

GzipInputStream::GzipInputStream(ConditionalLog* log, const util::Url& url, GzipTroubleshooter* troubleshooter,
                                 bool useGzip, bool compressedInput, bool compressedOutput)
    : log_(log),
      block_(new unsigned char[blockSize]),
      useGzip_(useGzip),
      capture_(url, troubleshooter, useGzip, compressedInput, compressedOutput) {
    // Zeroing gives zlib its default allocators and leaves avail_in at 0, which makes the first
    // read fetch a block before inflateInit2 runs.
    std::memset(&stream_, 0, sizeof(stream_));
}

GzipInputStream::~GzipInputStream() {
    if (initialized_) inflateEnd(&stream_);
}

void GzipInputStream::refill(bool lastPiece) { capture_.refill(lastPiece); }

bool GzipInputStream::readBlock(DataFragment& inner, bool& blockRead) {
    int64_t count = blockSize;
    if (!capture_.read(inner, reinterpret_cast<char*>(block_.get()), count) || count <= 0) {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "GzipDataFragment: no more data to decompress (in this fragment)");
        return false;
    }
    count = std::min(count, blockSize);
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "GzipDataFragment: received %ld bytes to decompress",
                      static_cast<long>(count));
    blockLength_ = count;
    stream_.next_in = block_.get();
    stream_.avail_in = static_cast<uInt>(count);
    blockRead = true;
    return true;
}

// Input follows the end of a member: a gzip magic byte begins the next member;
// anything else is reported once and dropped with the rest of the body.
bool GzipInputStream::startNextMemberOrDrop(DataFragment& inner) {
    // Reading next_in[0] is valid because read calls this only with avail_in above 0. The reset
    // keeps the window bits chosen at the start, and the unread input stays in place for the next
    // member.
    if (useGzip_ && stream_.next_in[0] == 0x1F) {
        if (inflateReset(&stream_) != Z_OK) throw std::bad_alloc();
        memberEnded_ = false;
        return true;
    }
    capture_.error(log_, GzipCapture::SimpleMessage("ignoring bytes after the end of the compressed stream",
                                                    static_cast<int>(stream_.avail_in)));
    // From here on read takes its dropping_ branch for later pieces; the rest of the current piece
    // is drained below.
    dropping_ = true;
    memberEnded_ = false;
    stream_.avail_in = 0;
    char discard[blockSize];
    int64_t count = blockSize;
    while (inner.read(discard, count) && count > 0) count = blockSize;
    return false;
}

bool GzipInputStream::read(DataFragment& inner, char* buffer, int64_t& length, bool& endOfStream) {
    endOfStream = false;
    bool blockRead = false;
    // zlib counts output space in a uInt, so the length is held between 0 and INT_MAX before the
    // cast further down.
    const int64_t space = std::min<int64_t>(std::max<int64_t>(length, 0), INT_MAX);
    if (failed_) {
        length = 0;
        return false;
    }
    if (dropping_) {
        char discard[blockSize];
        int64_t count = blockSize;
        while (inner.read(discard, count) && count > 0) count = blockSize;
        length = 0;
        return false;
    }
    while (true) {
        if (stream_.avail_in == 0 && !readBlock(inner, blockRead)) {
            length = 0;
            return false;
        }
        if (memberEnded_ && !startNextMemberOrDrop(inner)) {
            length = 0;
            return false;
        }
        bool plaintextSuspicion = false;
        if (!initialized_) {
            // The window bits select the format: 31 is 15 plus 16 for a gzip wrapper, -15 is raw
            // deflate and 15 is zlib. Bodies declared as deflate come in both of the latter forms,
            // so the first block decides.
            int windowBits = 31;
            if (!useGzip_) {
                windowBits = -15;
                if (blockRead && isZlibHeader(block_.get(), blockLength_)) {
                    windowBits = 15;
                    zlibDetected_ = true;
                }
            }
            // The suspicion is local to the pass that initializes zlib. An error in a later pass
            // is therefore reported to the capture as damaged data, even if the body began with a
            // blank or '<'.
            if (blockRead && blockLength_ >= 1) plaintextSuspicion = looksLikePlaintext(block_[0]);
            const int result = inflateInit2(&stream_, windowBits);
            if (result == Z_MEM_ERROR) throw std::bad_alloc();
            if (result != Z_OK) {
                if (log_ != nullptr && log_->isEnabled(util::Log::LOG_SEVERE)) {
                    log_->logf(util::Log::LOG_SEVERE, "error uncompressing data stream (init: %d)", result);
                }
                stream_.avail_in = 0;
                length = 0;
                return false;
            }
            initialized_ = true;
        }
        stream_.next_out = reinterpret_cast<Bytef*>(buffer);
        stream_.avail_out = static_cast<uInt>(space);
        const int result = inflate(&stream_, Z_SYNC_FLUSH);
        const int64_t produced = space - static_cast<int64_t>(stream_.avail_out);
        switch (result) {
            case Z_OK:
                length = produced;
                return true;
            case Z_STREAM_END:
                KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "GzipDataFragment: decompressing yielded end of stream");
                // Input may remain after the member's end; it is judged on the next pass or the
                // next read, so the bytes already produced can be returned first.
                memberEnded_ = true;
                endOfStream = true;
                if (produced > 0) {
                    length = produced;
                    return true;
                }
                // Nothing produced: go on with what follows the member.
                continue;
            case Z_MEM_ERROR:
                throw std::bad_alloc();
            default:
                if (plaintextSuspicion) {
                    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM,
                                      "GzipInputStream: looks like plaintext got falsely declared as compressed");
                } else {
                    capture_.error(log_, GzipCapture::InflateErrorMessage(stream_.msg, result));
                }
                stream_.avail_in = 0;
                // Set before the throw, so that a caller who catches the exception and reads again
                // gets false instead of calling inflate on a broken stream.
                failed_ = true;
                std::vector<char> data;
                // Without a block read in this call the exception carries no data, since the
                // failing bytes came from a block that an earlier call had already begun to
                // decode.
                if (blockRead) data.assign(block_.get(), block_.get() + blockLength_);
                throw MalformedDataException(blockRead, std::move(data));
        }
    }
}

}  // namespace filter
}  // namespace ws
}  // namespace technology
