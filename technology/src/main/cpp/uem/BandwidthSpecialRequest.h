// The bandwidth test on the monitor signal URL: the browser agent loads blank
// black-and-white images of known sizes (GIF, or BMP for the larger steps and
// old browsers) and times them. Only applications whose feature hash holds
// the letter b get them. One per request, owned by the request's sensor; the
// request's thread only.
#pragma once

#include <cstdint>
#include <string>

#include "uem/SpecialRequest.h"

namespace uem {

class BandwidthSpecialRequest : public SpecialRequest {
public:
    // The highest "bwstate" step (1000 blocks of 1024 bytes).
    static constexpr std::int32_t MAX_STEP = 6;

    using SpecialRequest::SpecialRequest;

    // Requires: an application was set (setApplicationConfiguration).
    SpecialResponse processRequest() override;
    bool isSessionHandlingApplicable() override { return true; }
    bool needsSessionUpdate() override { return false; }
    const char* getName() const override { return "Bandwidth"; }
    BodyRequirements getBodyRequirements() override { return BodyRequirements(); }

    // 404 with "FL(<technology name>)"; no headers.
    SpecialResponse notAvailable();

    // The images: headers as the formats define them, then 1024 zero bytes
    // per block (the BMP's pixel rows, the GIF's padding before its trailer).
    // Requires: 0 <= blocks <= 1000; width and height fit the format.
    static std::string buildBmp(std::int32_t blocks, std::int32_t width, std::int32_t height);
    static std::string buildGif(std::int32_t blocks, std::int32_t width, std::int32_t height);

    // The "bwstate" step of a query; -1 when absent, no number or out of range.
    static std::int32_t readStep(const std::string& query);
    // Whether the query's "ie" is a number of at most 9 (an old browser that
    // gets a BMP for step 1 too).
    static bool isOldBrowser(const std::string& query);
};

}  // namespace uem
