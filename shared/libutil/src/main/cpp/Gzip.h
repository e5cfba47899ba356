// Whole-buffer gzip, zlib or raw-deflate compression and decompression over
// zlib, one call each. Stateless; any thread. Failures raise
// util::BaseException without a throw location.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class Gzip {
public:
    enum Format { GZIP = 0, ZLIB = 1, DEFLATE = 2 };

    // Any other format value means GZIP.
    static std::vector<char> compress(const std::string& input, int format);
    // Bytes after the end of the first stream are ignored. An output of more
    // than limit bytes fails with "Gzip::decompress: output exceeds <limit>
    // bytes" once the first byte past it is inflated; the result never takes
    // more than limit + 1 bytes of memory.
    static std::string decompress(const std::vector<char>& input, int format, std::size_t limit);
};
