/*
 * Answers a bandwidth probe with an image of a chosen size. The query names a step, the step
 * selects a byte count, and processRequest turns that into blocks and a width for buildGif or
 * buildBmp. Both builders start from a zeroed buffer and fill in a small header, so the bulk of
 * the reply is zero bytes. A request whose application lacks the feature, or whose step is missing
 * or out of range, gets a 404 with a beacon body.
 */
#include "uem/BandwidthSpecialRequest.h"

#include <initializer_list>
#include <optional>

#include "technology/ws/ConditionalLog.h"
#include "technology/ws/RequestContext.h"
#include "technology/ws/config/UemApplicationConfiguration.h"
#include "uem/BeaconResponse.h"
#include "uem/SessionStateFields.h"
#include "uem/UemApplication.h"
#include "uem/UrlParameters.h"
#include "util/Preconditions.h"
#include "util/Url.h"

namespace uem {

namespace {

using technology::ws::DebugCategory;

// Bytes of image data of each step.
constexpr std::int32_t stepSizes[BandwidthSpecialRequest::MAX_STEP + 1] = {0,      3072,   10240,  30720,
                                                                           102400, 307200, 1024000};
// The step sizes are whole multiples of this, so the division in processRequest loses nothing:
// 3072 bytes are 3 blocks.
constexpr std::int32_t blockSize = 1024;
// Matches the largest step, 1024000 / 1024; a larger step needs a higher limit or the builders'
// assertions fail.
constexpr std::int32_t maxBlocks = 1000;
constexpr std::int32_t imageHeight = 1024;
constexpr std::int32_t lastOldBrowserVersion = 9;
// 14 bytes of file header, 40 of information header, 8 of colour table and 4 for a first pixel
// row.
constexpr std::size_t bmpHeaderSize = 66;
// What a GIF takes without padding, from the signature to the trailer byte, which buildGif places
// at the very end.
constexpr std::size_t gifFrameSize = 35;

// Low byte first, as BMP and GIF both require: 1024 is stored as 00 04.
void put16(std::string& image, std::size_t at, std::int32_t value) {
    image[at] = static_cast<char>(value & 0xff);
    image[at + 1] = static_cast<char>((value >> 8) & 0xff);
}

// Two little-endian halves: 1024066, the size of the largest BMP, is stored as 42 A0 0F 00.
void put32(std::string& image, std::size_t at, std::int32_t value) {
    put16(image, at, value & 0xffff);
    put16(image, at + 2, (value >> 16) & 0xffff);
}

void putBytes(std::string& image, std::size_t at, std::initializer_list<unsigned char> bytes) {
    for (const unsigned char byte : bytes) image[at++] = static_cast<char>(byte);
}

// False for an absent parameter as well as for one that is not a number, so callers need not tell
// the two apart.
bool readParameter(const std::string& query, const char* name, std::int32_t& value) {
    const std::optional<std::string> text = UrlParameters::parse(query).find(name);
    return text.has_value() && readInt32(*text, value);
}

}  // namespace

// The fixed offsets all lie below 66, so they fit even when blocks is 0.
std::string BandwidthSpecialRequest::buildBmp(std::int32_t blocks, std::int32_t width, std::int32_t height) {
    KESTROVA_ASSERT(blocks >= 0 && blocks <= maxBlocks);
    // Every field not set here is zero, and so are the pixel rows.
    std::string image(bmpHeaderSize + static_cast<std::size_t>(blocks) * blockSize, '\0');
    putBytes(image, 0, {'B', 'M'});
    // The size of the whole file, headers included: 10 blocks give 66 + 10240 = 10306.
    put32(image, 2, static_cast<std::int32_t>(image.size()));
    put32(image, 10, 62);  // offset of the pixel rows
    put32(image, 14, 40);  // size of the information header
    put32(image, 18, width);
    put32(image, 22, height);
    put16(image, 26, 1);     // planes
    put16(image, 28, 1);     // bits per pixel
    put32(image, 34, 4);     // image size field
    put32(image, 38, 3780);  // pixels per metre, both ways
    put32(image, 42, 3780);
    put32(image, 46, 2);  // colours used: black, then white
    // Second colour table entry; the first, at 54, stays zero and is therefore black, the colour
    // the zero pixel bits select.
    putBytes(image, 58, {0xff, 0xff, 0xff, 0x00});
    return image;
}

std::string BandwidthSpecialRequest::buildGif(std::int32_t blocks, std::int32_t width, std::int32_t height) {
    KESTROVA_ASSERT(blocks >= 0 && blocks <= maxBlocks);
    // Every field not set here is zero, and so is the padding.
    std::string image(gifFrameSize + static_cast<std::size_t>(blocks) * blockSize, '\0');
    putBytes(image, 0, {'G', 'I', 'F', '8', '9', 'a'});
    put16(image, 6, width);
    put16(image, 8, height);
    putBytes(image, 10, {0xf0});                    // a global colour table of two entries
    // Black, at 13 to 15, is the zero fill; white takes 16 to 18 and the separator 19.
    putBytes(image, 16, {0xff, 0xff, 0xff, 0x2c});  // white, then the image separator
    put16(image, 24, width);
    put16(image, 26, height);
    // Flags, minimum code size 2, one data sub-block of two bytes.
    putBytes(image, 28, {0x28, 0x02, 0x02, 0x44, 0x01});
    // The zero at 33 ends the image data, so the padding lies between it and the trailer. Without
    // blocks the trailer is at 34, right behind it.
    image[image.size() - 1] = 0x3b;  // trailer
    return image;
}

std::int32_t BandwidthSpecialRequest::readStep(const std::string& query) {
    std::int32_t step = -1;
    // The range check protects the index into stepSizes; -1 stands for every unusable value.
    if (!readParameter(query, "bwstate", step) || step < 0 || step > MAX_STEP) return -1;
    return step;
}

bool BandwidthSpecialRequest::isOldBrowser(const std::string& query) {
    std::int32_t version = 0;
    // Without a readable "ie" parameter the browser does not count as old; 9 still does, 10 does
    // not.
    return readParameter(query, "ie", version) && version <= lastOldBrowserVersion;
}

SpecialResponse BandwidthSpecialRequest::notAvailable() {
    SpecialResponse response;
    response.status = 404;
    response.body = BeaconResponse(request_.getTechnologyName()).toString();
    return response;
}

SpecialResponse BandwidthSpecialRequest::processRequest() {
    const UemApplication* application = getApplication();
    // The application has to be set on the request before this runs.
    KESTROVA_ASSERT(application != NULL && application->webConfiguration != NULL);
    // The letter b in the feature hash switches the probe on. Both refusals come before the
    // headers are set, so a 404 gets no image type from here.
    if (application->webConfiguration->featureHash.get().find('b') == std::string::npos) return notAvailable();
    const util::Url* url = request_.getRequestUrlParts();
    const std::string query = url != nullptr ? url->getQuery() : std::string();
    const std::int32_t step = readStep(query);
    if (step < 0) return notAvailable();
    const std::int32_t size = stepSizes[step];
    KESTROVA_WS_DEBUG(&request_.getDebugLog(), DebugCategory::RUM, "Sending bandwith test image #%d: %d bytes", step,
                      size);
    request_.setResponseHeader("Cache-Control", "no-cache");
    const std::int32_t blocks = size / blockSize;
    // Step 0 has no blocks, and an image of width 0 would have no pixels, so it becomes a 35-byte
    // GIF of width 1.
    const std::int32_t width = blocks == 0 ? 1 : blocks;
    SpecialResponse response;
    // Steps from 2 up are BMP for all browsers. Step 1 depends on the browser: 66 + 3072 = 3138
    // bytes of BMP for an old one, else 35 + 3072 = 3107 bytes of GIF.
    if (step >= 2 || (step == 1 && isOldBrowser(query))) {
        request_.setResponseHeader("Content-Type", "image/bmp");
        response.body = buildBmp(blocks, width, imageHeight);
    } else {
        request_.setResponseHeader("Content-Type", "image/gif");
        response.body = buildGif(blocks, width, imageHeight);
    }
    return response;
}

}  // namespace uem
