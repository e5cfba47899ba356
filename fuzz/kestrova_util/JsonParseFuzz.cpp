// JSON parsing of arbitrary text: whatever parses writes a text that parses
// again and writes the very same text (numbers are written with 15
// significant digits, so the first write may round them; later ones do not).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "JSONValue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<JSONValue> value(JSON::parse(text.c_str()));
    if (value) {
        const std::string written = value->stringify();
        std::unique_ptr<JSONValue> again(JSON::parse(written.c_str()));
        if (!again || again->stringify() != written) std::abort();
    }
    return 0;
}
