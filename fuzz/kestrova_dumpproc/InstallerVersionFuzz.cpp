// "binaries.json" of the installation: any text gives a version of at most 49
// characters or none; and the input written as the installer version of such
// a file (a JSON string, escaped) reads back as its first 49 bytes, up to a
// NUL.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "dumpproc/base/AgentIdentity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (dumpproc::dumpproc_parseBinariesJson(input.data(), input.size()).size() > 49) __builtin_trap();

    std::string json = "{\"os\":{\"main\":[{\"installer-version\":\"other\"},{\"installer-version\":\"";
    for (const char c : input) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            json += escaped;
        } else {
            json += c;
        }
    }
    json += "\"}]}}";
    const std::string expected = input.substr(0, std::min<size_t>(49, input.find('\0')));
    if (dumpproc::dumpproc_parseBinariesJson(json.data(), json.size()) != expected) __builtin_trap();
    return 0;
}
