// The HTML scanner and the automatic injection chain on arbitrary bodies split
// where the fuzzer chooses: the scanner answers only its result codes; every
// split gives the one-piece output, which is the body itself or the body with
// exactly one inserted text.
// Input: a flag byte (bit 0 health-check mode, bits 1-7 a small threshold,
// 0 for 100000), a cut count byte, that many cut bytes, then the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../../technology/test/InjectionChecks.h"
#include "../../technology/test/StringFragment.h"
#include "technology/ws/filter/AutoHtmlInjector.h"
#include "technology/ws/filter/HtmlScanner.h"

namespace {

using technology::ws::filter::AutoHtmlInjector;
using technology::ws::filter::HtmlScanner;

const std::string tag = "<script src=\"/ba.js\"></script>";

std::string run(const std::vector<std::string>& pieces, bool healthCheck, int64_t threshold) {
    auto chain =
        technologytest::makeInjectionChain(std::make_unique<AutoHtmlInjector>(nullptr, tag, healthCheck, threshold));
    return technologytest::processPieces(*chain->getFirst(), pieces);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool healthCheck = (data[0] & 1) != 0;
    const int64_t threshold = (data[0] >> 1) != 0 ? (data[0] >> 1) * 7 : 100000;
    const size_t cutCount = data[1] % 8;
    if (size < 2 + cutCount) return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 2 + cutCount, size - 2 - cutCount);
    std::vector<size_t> cuts;
    for (size_t i = 0; i < cutCount; ++i) cuts.push_back(data[2 + i] * (body.size() + 1) / 256);

    HtmlScanner scanner;
    std::string reason;
    for (char c : body) {
        switch (scanner.scan(static_cast<unsigned char>(c), reason)) {
            case 0:
            case 2:
            case 5:
            case 7:
            case 8:
            case 9:
            case 10:
            case 11:
                break;
            default:
                __builtin_trap();
        }
    }

    const std::string whole = run({body}, healthCheck, threshold);
    if (whole != body && !technologytest::isSingleInsertion(body, whole, tag)) __builtin_trap();
    if (run(technologytest::splitAt(body, cuts), healthCheck, threshold) != whole) __builtin_trap();
    return 0;
}
