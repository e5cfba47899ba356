// The fragment a gzip filter wrapper lays around each body piece: the filters
// behind it read the decompressed (or plain) bytes and insert into them; at
// the end of the piece `compress` replaces the piece by the (re)compressed
// result. A body declared compressed that turns out plain passes as it came
// (pass-through mode). The decompressed bytes of one piece are capped; past
// the cap the reads end. Owned by its wrapper; one thread.
#pragma once

#include <cstdint>
#include <string>

#include "technology/ws/filter/DataFragment.h"
#include "technology/ws/filter/GzipInputStream.h"
#include "technology/ws/filter/GzipOutputStream.h"

namespace technology {
namespace ws {

class ConditionalLog;

namespace filter {

class GzipDataFragment : public DataFragment {
public:
    // Decompressed bytes one piece may grow to before its reads end.
    static constexpr int64_t defaultPieceCap = 16 * 1024 * 1024;

    // The log (may be null) and the troubleshooter (may be null) are not owned.
    GzipDataFragment(ConditionalLog* log, bool useGzip, bool compressedInput, bool compressedOutput,
                     const util::Url& url, GzipTroubleshooter* troubleshooter, int64_t pieceCap = defaultPieceCap);

    void injectFragment(int64_t pos, const std::string& text) override;
    void injectRelativeFragment(int64_t pos, const std::string& text) override;
    void setMarker(int64_t pos, const std::string& text) override;
    void setSlidingMarker(int64_t count) override;
    void discardSlidingMarker() override {}
    void discardAllMarkers() override {}
    bool hasMarkers() const override { return false; }
    void injectAtAllMarkers() override;
    void truncate(int64_t pos) override;
    [[nodiscard]] bool read(char* buffer, int64_t& length) override;
    void replace(const std::string& text) override;
    bool isLastFragment() const override;

    // Starts a piece; the fragment is not owned and must outlive the piece.
    void attach(DataFragment& inner);
    void detach() { inner_ = nullptr; }
    // Reads what is left of the piece into the output (up to the cap).
    void readRest();
    // Settles the piece: reads what is left and replaces the inner fragment's
    // content by the result; endStream finishes the compressed stream even
    // before the last piece. Requires: attach.
    void compress(bool endStream = false);

    bool isCapExceeded() const { return capExceeded_; }
    bool isPassThrough() const { return passThrough_; }
    int64_t getPieceCap() const { return pieceCap_; }

private:
    [[nodiscard]] bool readDecompressed(char* buffer, int64_t& length);

    ConditionalLog* log_;
    DataFragment* inner_ = nullptr;
    int64_t lastReadStart_ = 0;
    int64_t total_ = 0;
    // Bytes inserted into output_ during the piece.
    int64_t inserted_ = 0;
    std::string output_;
    bool decompress_;
    bool compress_;
    bool endOfStream_ = false;
    bool delivered_ = false;
    bool passThrough_ = false;
    // The first input block, kept when pass-through mode started, until read.
    std::string passThroughPending_;
    const int64_t pieceCap_;
    bool capExceeded_ = false;
    GzipInputStream input_;
    GzipOutputStream compressor_;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
