// The bandwidth test's query values from arbitrary bytes: the "bwstate" step
// is -1 or a step of the table, exactly when the first "bwstate" value is a
// plain decimal from 0 to 6; "ie" marks an old browser exactly when its value
// is a 32-bit decimal of at most 9; another parameter in front changes
// neither; and the image of every accepted step has its size, signature and
// trailer.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "uem/BandwidthSpecialRequest.h"
#include "uem/UrlParameters.h"

namespace {

// The value as a signed 32-bit decimal (optional sign, digits only).
std::optional<long long> decimal(const std::optional<std::string>& text) {
    if (!text.has_value() || text->empty()) return std::nullopt;
    std::size_t digits = (*text)[0] == '+' || (*text)[0] == '-' ? 1 : 0;
    if (digits == text->size()) return std::nullopt;
    for (std::size_t i = digits; i < text->size(); ++i) {
        if ((*text)[i] < '0' || (*text)[i] > '9') return std::nullopt;
    }
    errno = 0;
    const long long value = std::strtoll(text->c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using uem::BandwidthSpecialRequest;
    const std::string query(reinterpret_cast<const char*>(data), size);
    const uem::UrlParameters parameters = uem::UrlParameters::parse(query);

    const std::int32_t step = BandwidthSpecialRequest::readStep(query);
    const std::optional<long long> stepValue = decimal(parameters.find("bwstate"));
    const bool inTable = stepValue.has_value() && *stepValue >= 0 && *stepValue <= BandwidthSpecialRequest::MAX_STEP;
    if (step != (inTable ? *stepValue : -1)) abort();
    const std::optional<long long> ieValue = decimal(parameters.find("ie"));
    const bool oldBrowser = BandwidthSpecialRequest::isOldBrowser(query);
    if (oldBrowser != (ieValue.has_value() && *ieValue <= 9)) abort();

    const std::string prefixed = "x=1&" + query;
    if (BandwidthSpecialRequest::readStep(prefixed) != step) abort();
    if (BandwidthSpecialRequest::isOldBrowser(prefixed) != oldBrowser) abort();

    if (step < 0) return 0;
    static const std::int32_t blocksOfStep[] = {0, 3, 10, 30, 100, 300, 1000};
    const std::int32_t blocks = blocksOfStep[step];
    const std::int32_t width = blocks == 0 ? 1 : blocks;
    const std::string image = step >= 2 || (step == 1 && oldBrowser)
                                  ? BandwidthSpecialRequest::buildBmp(blocks, width, 1024)
                                  : BandwidthSpecialRequest::buildGif(blocks, width, 1024);
    const bool bmp = image.compare(0, 2, "BM") == 0;
    if (image.size() != (bmp ? 66u : 35u) + 1024u * static_cast<std::size_t>(blocks)) abort();
    if (!bmp && (image.compare(0, 6, "GIF89a") != 0 || image.back() != 0x3b)) abort();
    return 0;
}
