// Decompression of arbitrary bytes in all three framings.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Gzip.h"
#include "util/BaseException.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<char> input(data, data + size);
    for (int format : {Gzip::GZIP, Gzip::ZLIB, Gzip::DEFLATE}) {
        try {
            Gzip::decompress(input, format);
        } catch (const util::BaseException&) {
        }
    }
    return 0;
}
