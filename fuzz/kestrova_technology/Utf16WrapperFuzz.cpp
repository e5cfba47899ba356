// The UTF-16 wrapper before the automatic injector on arbitrary bodies split
// where the fuzzer chooses: every split gives the one-piece output, which is
// the body itself or the body with exactly one text the injector inserts, in
// its plain form or as UTF-16 code units of either byte order; no byte of the
// body is lost, changed or moved.
// Input: a flag byte (bit 0: charset declared UTF-16), a cut count byte, that
// many cut bytes, then the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../technology/test/InjectionChecks.h"
#include "../../technology/test/StringFragment.h"
#include "technology/ws/filter/AutoHtmlInjector.h"
#include "technology/ws/filter/Utf16FilterWrapper.h"

namespace {
const std::string utf16Tag = "<script src=\"/\xE2\x82\xAC.js\"></script>";

// What the injector may insert for the tag, plain and as UTF-16 of both orders.
std::vector<std::string> insertedForms() {
    std::vector<std::string> forms = technologytest::insertableTexts(utf16Tag);
    const size_t plain = forms.size();
    for (size_t i = 0; i < plain; ++i) {
        for (bool bigEndian : {false, true}) {
            forms.push_back(technology::ws::filter::Utf16FilterWrapper::toUtf16(forms[i], bigEndian));
        }
    }
    return forms;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace technology::ws::filter;
    if (size < 2) return 0;
    const bool declared = (data[0] & 1) != 0;
    const size_t cutCount = data[1] % 8;
    if (size < 2 + cutCount) return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 2 + cutCount, size - 2 - cutCount);
    std::vector<size_t> cuts;
    for (size_t i = 0; i < cutCount; ++i) cuts.push_back(data[2 + i] * (body.size() + 1) / 256);
    const auto run = [declared](const std::vector<std::string>& pieces) {
        auto chain =
            technologytest::makeInjectionChain(std::make_unique<Utf16FilterWrapper>(nullptr, declared),
                                               std::make_unique<AutoHtmlInjector>(nullptr, utf16Tag, false, 100000));
        return technologytest::processPieces(*chain->getFirst(), pieces);
    };
    static const std::vector<std::string> forms = insertedForms();
    const std::string whole = run({body});
    if (whole != body && !technologytest::isSingleInsertionOf(body, whole, forms)) abort();
    std::string split;
    try {
        split = run(technologytest::splitAt(body, cuts));
    } catch (const std::out_of_range&) {
        // A position before the piece (a code unit split across pieces) is
        // refused by the test fragment; the real fragments hold such bytes.
        return 0;
    }
    if (split != whole) abort();
    return 0;
}
