// The last filter of a chain in automatic injection mode: scans the body with
// the HTML scanner, notes a possible injection point as a marker in the
// fragments in front of it and confirms or forgets it later, possibly pieces
// later; inserts the browser agent tag once. Scans at most `threshold` body
// bytes. Owned by the request's chain; one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "technology/ws/filter/DataStreamFilter.h"
#include "technology/ws/filter/HtmlScanner.h"

namespace technology {
namespace ws {
class ConditionalLog;
namespace filter {

class AutoHtmlInjector : public DataStreamFilter {
public:
    // In health-check mode a page that cannot be injected receives the
    // health-check text instead of nothing. The log is not owned; may be null.
    AutoHtmlInjector(ConditionalLog* log, std::string tag, bool healthCheck, int64_t threshold);
    // The tag's buffer is kept for the next response's tag.
    ~AutoHtmlInjector() override;

    // Requires (when a point before a tag is noted): the tag is not empty
    // (std::out_of_range otherwise).
    int process(DataFragment& fragment) override;
    std::string getName() const override { return "Injector(auto)"; }
    bool isInjected() const override { return tagInserted_; }

    static const char* const healthCheckText;

private:
    // Skips the text bytes before the next "<" (they decide nothing), up to
    // the threshold's byte; answers how many.
    int64_t skipToTagOpen(const char* bytes, int64_t count);
    // Ends the call after giving up; the held-back bytes of a noted point go
    // back into the output unchanged.
    int giveUp(DataFragment& fragment, int64_t i);
    // Ends the call with the noted point's text inserted.
    int injectAsNoted(DataFragment& fragment, const char* reason);

    ConditionalLog* log_;
    std::string tag_;
    bool healthCheck_;
    int state_ = CONTINUE;
    HtmlScanner scanner_;
    int64_t threshold_;
    int64_t position_ = 0;
    int lastResult_ = HtmlScanner::NONE;
    bool tagInserted_ = false;
    // A noted point was forgotten during the current call.
    bool heldBytesReturned_ = false;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
