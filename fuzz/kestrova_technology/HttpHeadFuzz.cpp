// The HTTP wrapper over arbitrary raw responses split where the fuzzer
// chooses: never crashes, the kept head never exceeds its cap, a complete
// head holds no blank line, and Content-Length, when known, follows an
// insertion into the body.
// Input: a cut count byte, that many cut bytes, then the raw response.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../technology/test/InjectionChecks.h"
#include "../../technology/test/StringFragment.h"
#include "technology/ws/filter/HttpFilterWrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using technology::ws::filter::HttpFilterWrapper;
    if (size < 1) return 0;
    const size_t cutCount = data[0] % 16;
    if (size < 1 + cutCount) return 0;
    const std::string raw(reinterpret_cast<const char*>(data) + 1 + cutCount, size - 1 - cutCount);
    std::vector<size_t> cuts;
    for (size_t i = 0; i < cutCount; ++i) cuts.push_back(data[1 + i] * (raw.size() + 1) / 256);
    const std::vector<std::string> pieces = technologytest::splitAt(raw, cuts);
    HttpFilterWrapper wrapper(nullptr);
    for (size_t i = 0; i < pieces.size(); ++i) {
        technologytest::StringFragment piece(pieces[i], i + 1 == pieces.size());
        wrapper.setFragment(&piece);
        if (wrapper.getHead().size() > HttpFilterWrapper::headCap + 4) abort();
    }
    if (!wrapper.isHeadComplete()) return 0;
    const std::string& head = wrapper.getHead();
    if (head.find("\r\n\r\n") != std::string::npos) abort();
    std::string value;
    static_cast<void>(wrapper.getResponseHeader("Content-Type", value));
    const int64_t before = wrapper.getContentLength();
    wrapper.injectRelativeFragment(0, "<tag>");
    if (before >= 0 && wrapper.getContentLength() != before + 5) abort();
    if (before < 0 && wrapper.getContentLength() != -1) abort();
    return 0;
}
