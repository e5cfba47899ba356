// Command lines and environments of crashed processes: NUL-separated bytes of
// any content, possibly cut without a final NUL. The texts are the input's
// pieces between NULs, empty ones included, in order: joined with NULs they
// give the input back (less a final NUL, which only ends the last text).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dumpproc/capture/ProcessIdentity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> bytes(data, data + size);
    const std::vector<std::string> texts = dumpproc::dumpproc_splitNulText(bytes.data(), bytes.size());
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i].find('\0') != std::string::npos) __builtin_trap();
        if (i > 0) joined += '\0';
        joined += texts[i];
    }
    std::string expected(bytes.begin(), bytes.end());
    if (!expected.empty() && expected.back() == '\0') expected.pop_back();
    if (joined != expected || (size > 0 && texts.empty())) __builtin_trap();
    return 0;
}
