// The before and after injectors behind the sliding and look-ahead fragments,
// with a pattern and splits the fuzzer chooses: every split gives the
// one-piece output, which is the body itself or the body with exactly one tag.
// Input: a flag byte (bit 0 after instead of before), a pattern length byte,
// the pattern, a cut count byte, that many cut bytes, then the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../../technology/test/InjectionChecks.h"
#include "../../technology/test/StringFragment.h"

namespace {

const std::string patternTag = "<script src=\"/ba.js\"></script>";

std::string run(const std::vector<std::string>& pieces, bool after, const std::string& pattern) {
    using technologytest::InjectorKind;
    auto chain = technologytest::makeInjectionChain(
        technologytest::makeInjector(after ? InjectorKind::AFTER : InjectorKind::BEFORE, patternTag, pattern));
    return technologytest::processPieces(*chain->getFirst(), pieces);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    auto next = [&](size_t count, std::string& into) {
        if (size - at < count) return false;
        into.assign(reinterpret_cast<const char*>(data) + at, count);
        at += count;
        return true;
    };
    std::string header;
    if (!next(2, header)) return 0;
    const bool after = (header[0] & 1) != 0;
    std::string pattern;
    if (!next(static_cast<unsigned char>(header[1]) % 16, pattern)) return 0;
    std::string cutBytes;
    if (!next(1, cutBytes) || !next(static_cast<unsigned char>(cutBytes[0]) % 8, cutBytes)) return 0;
    const std::string body(reinterpret_cast<const char*>(data) + at, size - at);
    std::vector<size_t> cuts;
    for (char c : cutBytes) cuts.push_back(static_cast<unsigned char>(c) * (body.size() + 1) / 256);

    const std::string whole = run({body}, after, pattern);
    if (whole != body && !technologytest::isSingleInsertion(body, whole, patternTag)) __builtin_trap();
    if (run(technologytest::splitAt(body, cuts), after, pattern) != whole) __builtin_trap();
    return 0;
}
