/*
 * Keeps one gzip data fragment for the whole response and lays it around each body piece, so that
 * the next filter works on decoded bytes before the piece is replaced by the result. Flags kept
 * between calls decide whether a piece is left alone, emptied or run through the fragment. Until
 * something has been re-encoded, a compressed body that must stay compressed can still leave
 * exactly as it came; after that, later pieces must continue the new stream or leave empty.
 */
#include "technology/ws/filter/GzipFilterWrapper.h"

#include "technology/ws/ConditionalLog.h"

namespace technology {
namespace ws {
namespace filter {

namespace {

// Detaches the piece when the call returns or throws.
class AttachScope {
public:
    AttachScope(GzipDataFragment& data, DataFragment& piece) : data_(data) { data_.attach(piece); }
    ~AttachScope() { data_.detach(); }
    AttachScope(const AttachScope&) = delete;
    AttachScope& operator=(const AttachScope&) = delete;

private:
    GzipDataFragment& data_;
};

}  // namespace

GzipFilterWrapper::GzipFilterWrapper(ConditionalLog* log, bool useGzip, bool compressedInput, bool compressedOutput,
                                     const util::Url& url, GzipTroubleshooter* troubleshooter, int64_t pieceCap)
    : log_(log),
      compressedInput_(compressedInput),
      compressedOutput_(compressedOutput),
      data_(std::make_unique<GzipDataFragment>(log, useGzip, compressedInput, compressedOutput, url, troubleshooter,
                                               pieceCap)) {}

std::string GzipFilterWrapper::getName() const {
    if (compressedInput_ && compressedOutput_) return "Gzip(recompress)";
    if (compressedInput_) return "Gzip(decompress)";
    if (compressedOutput_) return "Gzip(compress)";
    return "Gzip(none)";
}

int GzipFilterWrapper::process(DataFragment& fragment) {
    if (next_ == nullptr) {
        done_ = true;
        return PASS_THROUGH;
    }
    if (done_) return PASS_THROUGH;
    if (closed_) {
        fragment.replace(std::string());
        return CONTINUE;
    }
    if (!compressedInput_ && !compressedOutput_) return next_->process(fragment);
    // The fragment outlives the piece, so its pointer has to be cleared on every way out,
    // including an exception from a filter or from the codec.
    AttachScope scope(*data_, fragment);
    const int status = next_->process(*data_);
    // Leaving the bytes as they are is possible only when input and output are both compressed;
    // otherwise they must change form even if no filter edits them.
    const bool untouchedSoFar = !reEncoded_ && compressedInput_ && compressedOutput_;
    if (status == PASS_THROUGH && untouchedSoFar) {
        done_ = true;
        return PASS_THROUGH;
    }
    // The whole piece must fit under the cap before it can be re-encoded.
    data_->readRest();
    if (data_->isCapExceeded()) {
        if (log_ != nullptr && log_->isEnabled(util::Log::LOG_WARNING)) {
            log_->logf(
                util::Log::LOG_WARNING, "Gzip: a body piece decompresses to more than %ld bytes; the response %s",
                static_cast<long>(data_->getPieceCap()), untouchedSoFar ? "is passed on unchanged" : "ends here");
        }
        // The original piece is still intact here, so the response can go on unchanged; what the
        // filters inserted is given up, and abandoned_ makes isInjected answer false.
        if (untouchedSoFar) {
            done_ = true;
            abandoned_ = true;
            return PASS_THROUGH;
        }
        // The original bytes cannot follow what has already left or must leave in another form, so
        // the stream is ended here and closed_ empties the pieces that follow.
        data_->compress(true);
        reEncoded_ = true;
        closed_ = true;
        return CONTINUE;
    }
    data_->compress();
    reEncoded_ = true;
    return CONTINUE;
}

}  // namespace filter
}  // namespace ws
}  // namespace technology
