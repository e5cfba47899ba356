// The re-chunking fragment over arbitrary bodies split where the fuzzer
// chooses, with a reader that sometimes inserts or sets a sliding marker:
// never crashes, and what leaves is valid chunked coding (ended by the last
// chunk) whose payload is the read payload plus the insertions, or, for a
// body not starting with a chunk-size line, the body plus the insertions.
// Input: a cut count byte, that many cut bytes, an edit byte, then the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../../technology/test/InjectionChecks.h"
#include "../../technology/test/StringFragment.h"
#include "technology/ws/filter/RechunkDataFragment.h"
#include "technology/ws/filter/WrappingFilter.h"
#include "util/HexDigit.h"

namespace {

using namespace technology::ws::filter;

class ReadingFilter : public DataStreamFilter {
public:
    explicit ReadingFilter(uint8_t edit) : edit_(edit) {}
    std::string payload;
    int process(DataFragment& fragment) override {
        char buffer[37];
        int64_t length = sizeof(buffer);
        while (fragment.read(buffer, length)) {
            payload.append(buffer, static_cast<size_t>(length));
            if ((edit_ & 1) != 0 && length > 0 && !inserted_) {
                // The text goes in before the bytes of this read.
                fragment.injectFragment(0, "<tag>");
                payload.insert(payload.size() - static_cast<size_t>(length), "<tag>");
                inserted_ = true;
            }
            if ((edit_ & 2) != 0) fragment.setSlidingMarker(1);
            length = sizeof(buffer);
        }
        return CONTINUE;
    }
    std::string getName() const override { return "reading"; }

private:
    uint8_t edit_;
    bool inserted_ = false;
};

// The payload of valid chunked coding ending with the last chunk; aborts
// on anything else.
std::string dechunk(const std::string& text) {
    std::string payload;
    size_t at = 0;
    while (true) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos || end == at) abort();
        size_t size = 0;
        for (size_t i = at; i < end; ++i) {
            const int digit = util::hexDigitValue(text[i]);
            if (digit < 0) abort();
            size = size * 16 + static_cast<size_t>(digit);
        }
        at = end + 2;
        if (size == 0) {
            if (text.compare(at, std::string::npos, "\r\n") != 0) abort();
            return payload;
        }
        if (at + size + 2 > text.size() || text.compare(at + size, 2, "\r\n") != 0) abort();
        payload.append(text, at, size);
        at += size + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t cutCount = data[0] % 16;
    if (size < 2 + cutCount) return 0;
    const uint8_t edit = data[1 + cutCount];
    const std::string body(reinterpret_cast<const char*>(data) + 2 + cutCount, size - 2 - cutCount);
    std::vector<size_t> cuts;
    for (size_t i = 0; i < cutCount; ++i) cuts.push_back(data[1 + i] * (body.size() + 1) / 256);
    const std::vector<std::string> pieces = technologytest::splitAt(body, cuts);
    WrappingFilter filter(std::make_unique<RechunkDataFragment>(nullptr));
    ReadingFilter reading(edit);
    filter.setNext(&reading);
    std::string output;
    for (size_t i = 0; i < pieces.size(); ++i) {
        output += technologytest::processPiece(filter, pieces[i], i + 1 == pieces.size());
    }
    const bool chunked = !body.empty() && util::hexDigitValue(body[0]) >= 0;
    if (chunked || body.empty()) {
        if (dechunk(output) != reading.payload) abort();
    } else if (output != reading.payload) {
        abort();
    }
    return 0;
}
