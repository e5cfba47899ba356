// Decompression of arbitrary bytes in all three framings under a limit that
// the input chooses: what comes out is never longer than the limit, the
// result never takes more memory than the limit at once, and an output that
// fits exactly passes while one byte less room fails.
// Input: two bytes choosing the limit (in steps of 16 bytes), then the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/AllocationLimit.h"
#include "Gzip.h"
#include "util/BaseException.h"

namespace {

// zlib's own state and window, whatever the limit.
constexpr std::size_t ZLIB_ALLOCATIONS = 64 * 1024;

bool decompresses(const std::vector<char>& input, int format, std::size_t limit, std::string& output) {
    const fuzzsupport::AllocationLimit bound(std::max(limit + 1, ZLIB_ALLOCATIONS));
    try {
        output = Gzip::decompress(input, format, limit);
        return true;
    } catch (const util::BaseException&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::AllocationLimit::installHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t limit = 16 * (data[0] | std::size_t{data[1]} << 8);
    const std::vector<char> input(data + 2, data + size);
    for (int format : {Gzip::GZIP, Gzip::ZLIB, Gzip::DEFLATE}) {
        std::string output;
        if (!decompresses(input, format, limit, output)) continue;
        if (output.size() > limit) std::abort();
        std::string again;
        if (!decompresses(input, format, output.size(), again) || again != output) std::abort();
        if (!output.empty() && decompresses(input, format, output.size() - 1, again)) std::abort();
    }
    return 0;
}
