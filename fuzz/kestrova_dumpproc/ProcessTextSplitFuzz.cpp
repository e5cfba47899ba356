// Command lines and environments of crashed processes: NUL-separated bytes of
// any content, possibly cut without a final NUL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dumpproc/ProcessIdentity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> bytes(data, data + size);
    std::vector<std::string> texts = dumpproc::dumpproc_splitNulText(bytes.data(), bytes.size());
    size_t total = 0;
    for (const std::string& text : texts) total += text.size();
    if (total > size) __builtin_trap();
    return 0;
}
