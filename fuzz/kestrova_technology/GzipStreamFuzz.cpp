// The gzip wrapper before the look-ahead wrapper and the automatic injector,
// over arbitrary bodies (truncated, flipped, several members, mislabelled,
// bombs) split where the fuzzer chooses, with a small per-piece cap: never
// crashes, memory stays bounded, and what leaves either equals the body,
// decodes cleanly in the response's own coding, or (a plain body declared
// compressed) is the body with one insertion.
// Input: a flag byte (bit 0 gzip else deflate, bit 1 compressed input, bit 2
// compressed output, bit 3 compress the rest first, bits 4-5 zlib / raw /
// gzip format when compressing), a cut count byte, that many cut bytes, then
// the body.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../../technology/test/GzipTestSupport.h"
#include "../../technology/test/InjectionChecks.h"
#include "../../technology/test/StringFragment.h"
#include "technology/ws/filter/AutoHtmlInjector.h"
#include "technology/ws/filter/DataStreamFilterChain.h"
#include "technology/ws/filter/GzipFilterWrapper.h"
#include "technology/ws/filter/LookaheadFragment.h"
#include "technology/ws/filter/WrappingFilter.h"
#include "util/Url.h"

namespace {
const std::string gzipTag = "<script src=\"/ba.js\"></script>";
constexpr int64_t pieceCap = 256 * 1024;

bool decodes(const std::string& bytes, bool useGzip) {
    for (int bits : useGzip ? std::vector<int>{31} : std::vector<int>{15, -15}) {
        try {
            static_cast<void>(technologytest::inflateText(bytes, bits, 64u << 20));
            return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace technology::ws::filter;
    if (size < 2) return 0;
    const bool useGzip = (data[0] & 1) != 0;
    const bool compressedInput = (data[0] & 2) != 0;
    const bool compressedOutput = (data[0] & 4) != 0;
    const size_t cutCount = data[1] % 24;
    if (size < 2 + cutCount) return 0;
    std::string body(reinterpret_cast<const char*>(data) + 2 + cutCount, size - 2 - cutCount);
    if ((data[0] & 8) != 0) {
        static const int formats[] = {15, -15, 31, 31};
        body = technologytest::deflateText(body, formats[(data[0] >> 4) & 3]);
    }
    std::vector<size_t> cuts;
    for (size_t i = 0; i < cutCount; ++i) cuts.push_back(data[2 + i] * (body.size() + 1) / 256);
    const std::vector<std::string> pieces = technologytest::splitAt(body, cuts);

    util::Url url;
    static_cast<void>(url.parse("http://shop.example/page"));
    DataStreamFilterChain chain;
    chain.append(std::make_unique<GzipFilterWrapper>(nullptr, useGzip, compressedInput, compressedOutput, url, nullptr,
                                                     pieceCap));
    chain.append(std::make_unique<WrappingFilter>(std::make_unique<LookaheadFragment>()));
    chain.append(std::make_unique<AutoHtmlInjector>(nullptr, gzipTag, false, 100000));
    std::string output;
    for (size_t i = 0; i < pieces.size(); ++i) {
        output += technologytest::processPiece(*chain.getFirst(), pieces[i], i + 1 == pieces.size());
        // Bounded: at most the cap's worth of decompressed bytes per piece
        // (plus the tag), or the piece itself.
        if (output.size() > (i + 1) * (static_cast<size_t>(pieceCap) + gzipTag.size()) + body.size()) abort();
    }
    if (!compressedInput || !compressedOutput) return 0;
    if (output == body || decodes(output, useGzip) || technologytest::isSingleInsertion(body, output, gzipTag))
        return 0;
    abort();
}
