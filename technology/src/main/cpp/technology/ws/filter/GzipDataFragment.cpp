/*
 * Lets filters read and edit a compressed or plain body as plain bytes, one piece at a time.
 * attach() binds a piece, read() hands out its decoded bytes and keeps a copy in output_, the
 * edits change that copy, and compress() fetches what was not read, packs the result if needed and
 * puts it into the piece. The decoder, the compressor and the pass-through state last from piece
 * to piece, while the counters start anew with each attach().
 */
#include "technology/ws/filter/GzipDataFragment.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "technology/ws/ConditionalLog.h"
#include "technology/ws/filter/UnexpectedCall.h"

namespace technology {
namespace ws {
namespace filter {

namespace {

const char className[] = "GzipDataFragment";

}  // namespace

GzipDataFragment::GzipDataFragment(ConditionalLog* log, bool useGzip, bool compressedInput, bool compressedOutput,
                                   const util::Url& url, GzipTroubleshooter* troubleshooter, int64_t pieceCap)
    : log_(log),
      decompress_(compressedInput),
      compress_(compressedOutput),
      pieceCap_(pieceCap),
      input_(log, url, troubleshooter, useGzip, compressedInput, compressedOutput),
      compressor_(log, useGzip) {}

// Leaves output_ alone, since compress() empties it at the end of a piece; without that call, old
// bytes would stand in front of the new ones while the counters start at zero.
void GzipDataFragment::attach(DataFragment& inner) {
    inner_ = &inner;
    input_.refill(inner.isLastFragment());
    lastReadStart_ = 0;
    total_ = 0;
    inserted_ = 0;
    capExceeded_ = false;
}

void GzipDataFragment::injectFragment(int64_t pos, const std::string& text) {
    // inserted_ shifts the position by the text already put in: with the last read starting at
    // 100, 20 bytes inserted and pos 5, the text goes in at 125. A negative pos reaches back into
    // earlier reads.
    injectRelativeFragment(lastReadStart_ + inserted_ + pos, text);
}

void GzipDataFragment::injectRelativeFragment(int64_t pos, const std::string& text) {
    if (pos < 0 || pos > static_cast<int64_t>(output_.size())) {
        throw std::out_of_range("GzipDataFragment::injectRelativeFragment: position beyond the content");
    }
    output_.insert(static_cast<size_t>(pos), text);
    inserted_ += static_cast<int64_t>(text.size());
}

// This and the next two calls are only reported: no bytes are held back and no text is inserted.
void GzipDataFragment::setMarker(int64_t, const std::string&) { logUnexpectedCall(log_, className, "setMarker"); }

void GzipDataFragment::setSlidingMarker(int64_t) { logUnexpectedCall(log_, className, "setSlidingMarker"); }

void GzipDataFragment::injectAtAllMarkers() { logUnexpectedCall(log_, className, "injectAtAllMarkers"); }

void GzipDataFragment::truncate(int64_t pos) {
    if (pos >= 0 && pos < static_cast<int64_t>(output_.size())) output_.resize(static_cast<size_t>(pos));
}

void GzipDataFragment::replace(const std::string& text) {
    KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "GzipDataFragment::replace: replacing output with %ld bytes",
                      static_cast<long>(text.size()));
    output_ = text;
}

bool GzipDataFragment::isLastFragment() const {
    return endOfStream_ || (inner_ != nullptr && inner_->isLastFragment());
}

bool GzipDataFragment::readDecompressed(char* buffer, int64_t& length) {
    try {
        // Input that yields no output yet (headers, empty blocks) is read on
        // here, so that the filters behind never see an empty read.
        const int64_t requested = length;
        bool endOfStream = false;
        bool answer;
        do {
            // Set again on each turn, because the read overwrites it with the number of bytes
            // delivered.
            length = requested;
            answer = input_.read(*inner_, buffer, length, endOfStream);
        } while (answer && length == 0);
        endOfStream_ = input_.isStreamEnded();
        return answer;
    } catch (const GzipInputStream::MalformedDataException& e) {
        // A body declared compressed that was plain from its first byte
        // leaves as it came; otherwise the piece ends where decoding failed.
        if (delivered_ || !e.isDataAvailable() || compressor_.isStarted()) return false;
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "Gzip: commencing pass-through mode");
        // Compression goes off along with decompression, so the body leaves in the form it came;
        // once the saved bytes are used up, reads take theirs straight from the piece.
        decompress_ = false;
        compress_ = false;
        passThrough_ = true;
        passThroughPending_.assign(e.getData().begin(), e.getData().end());
        // With 3000 saved bytes and room for 1024, 1024 go out now and 1976 wait for the next
        // read().
        const int64_t count = std::min<int64_t>(length, static_cast<int64_t>(passThroughPending_.size()));
        std::memcpy(buffer, passThroughPending_.data(), static_cast<size_t>(count));
        passThroughPending_.erase(0, static_cast<size_t>(count));
        length = count;
        return true;
    }
}

bool GzipDataFragment::read(char* buffer, int64_t& length) {
    // Set even when nothing is read, so after a failed read the read-relative position 0 is the
    // end of the content.
    lastReadStart_ = total_;
    if (inner_ == nullptr || length <= 0 || capExceeded_) {
        length = 0;
        return false;
    }
    if (total_ >= pieceCap_) {
        capExceeded_ = true;
        length = 0;
        return false;
    }
    // The cap counts the bytes handed out per piece: with a cap of 1000 and 900 already read, a
    // request for 1024 yields at most 100, and the next read answers false.
    length = std::min(length, pieceCap_ - total_);
    bool answer;
    if (!passThroughPending_.empty()) {
        const int64_t count = std::min<int64_t>(length, static_cast<int64_t>(passThroughPending_.size()));
        std::memcpy(buffer, passThroughPending_.data(), static_cast<size_t>(count));
        passThroughPending_.erase(0, static_cast<size_t>(count));
        length = count;
        answer = true;
    } else if (decompress_) {
        answer = readDecompressed(buffer, length);
    } else {
        answer = inner_->read(buffer, length);
        if (answer) {
            KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "Gzip(compress): underlying fragment yields %ld bytes",
                              static_cast<long>(length));
        } else {
            endOfStream_ = inner_->isLastFragment();
            KESTROVA_WS_DEBUG(log_, DebugCategory::RUM,
                              "Gzip(compress): underlying fragment yields no more data, %s end of stream",
                              endOfStream_ ? "it's the" : "not an");
        }
    }
    if (!answer) {
        length = 0;
        return false;
    }
    // Once decoded bytes have gone out, a later decoding error can no longer switch to
    // pass-through, which would mix decoded and raw bytes in one body.
    delivered_ = delivered_ || length > 0;
    total_ += length;
    output_.append(buffer, static_cast<size_t>(length));
    return true;
}

// The scratch bytes are thrown away; the loop runs because read() also appends to output_. Without
// it, bytes the filters left unread would be lost when compress() replaces the piece's content.
void GzipDataFragment::readRest() {
    char scratch[1024];
    int64_t length = sizeof(scratch);
    while (read(scratch, length)) length = sizeof(scratch);
}

void GzipDataFragment::compress(bool endStream) {
    readRest();
    std::string result;
    // Also taken in pass-through mode, even if compressed output was requested at construction.
    if (!compress_) {
        KESTROVA_WS_DEBUG(log_, DebugCategory::RUM, "Gzip(decompress): replacing data with %ld bytes",
                          static_cast<long>(output_.size()));
        result.swap(output_);
    } else {
        try {
            result = compressor_.compress(output_, input_.isZlibDetected());
            // The stream ends with the body: several gzip members may follow
            // each other over several pieces.
            if (endStream || (inner_ != nullptr && inner_->isLastFragment())) compressor_.finish(result);
            KESTROVA_WS_DEBUG(log_, DebugCategory::RUM,
                              "GzipDataFragment::compress: replacing data with compressed %ld bytes",
                              static_cast<long>(result.size()));
        } catch (const util::BaseException& e) {
            if (log_ != nullptr && log_->isEnabled(util::Log::LOG_WARNING)) {
                log_->logf(util::Log::LOG_WARNING, "GzipDataFragment::compress: %s", e.getMessage().c_str());
            }
        }
    }
    output_.clear();
    if (inner_ != nullptr) inner_->replace(result);
}

}  // namespace filter
}  // namespace ws
}  // namespace technology
