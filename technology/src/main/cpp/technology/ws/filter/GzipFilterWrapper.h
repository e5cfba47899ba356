// The filter that carries out a response's compression decision: it lays its
// gzip data fragment around each piece, so that the filters behind read and
// edit the decompressed body, and replaces the piece by the (re)compressed
// result. A response the filters behind leave alone before anything was
// re-encoded passes untouched. Owned by the chain; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "technology/ws/filter/DataStreamFilter.h"
#include "technology/ws/filter/GzipDataFragment.h"

namespace technology {
namespace ws {

class ConditionalLog;

namespace filter {

class GzipFilterWrapper : public DataStreamFilter {
public:
    // useGzip: the coding is gzip (else deflate); compressedInput: the body
    // arrives compressed; compressedOutput: it must leave compressed. The log
    // and the troubleshooter (both may be null) are not owned.
    GzipFilterWrapper(ConditionalLog* log, bool useGzip, bool compressedInput, bool compressedOutput,
                      const util::Url& url, GzipTroubleshooter* troubleshooter,
                      int64_t pieceCap = GzipDataFragment::defaultPieceCap);

    int process(DataFragment& fragment) override;
    std::string getName() const override;
    // False once an oversized piece made the response leave as it came.
    bool isInjected() const override { return !abandoned_ && DataStreamFilter::isInjected(); }

private:
    ConditionalLog* log_;
    bool compressedInput_;
    bool compressedOutput_;
    // The wrapper leaves this and every later piece alone.
    bool done_ = false;
    // A piece outgrew the cap after re-encoding had begun: the stream was
    // ended and later pieces leave empty.
    bool closed_ = false;
    bool reEncoded_ = false;
    bool abandoned_ = false;
    std::unique_ptr<GzipDataFragment> data_;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
