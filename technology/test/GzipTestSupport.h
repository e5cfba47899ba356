// zlib helpers of the gzip filter tests, the benchmark and the fuzz targets:
// whole-buffer deflate and inflate in any of the three formats (window bits
// 31 gzip, 15 zlib, -15 raw deflate), straight over zlib.
#pragma once

#include <zlib.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace technologytest {

inline std::string deflateText(const std::string& text, int windowBits, int level = Z_DEFAULT_COMPRESSION) {
    z_stream stream;
    std::memset(&stream, 0, sizeof(stream));
    if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::string out(deflateBound(&stream, text.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

// Inflates every member (gzip members one after the other); throws on any
// error or on bytes left over. Stops growing at limit bytes.
inline std::string inflateText(const std::string& bytes, int windowBits, size_t limit = 1u << 28) {
    std::string out;
    size_t offset = 0;
    do {
        z_stream stream;
        std::memset(&stream, 0, sizeof(stream));
        if (inflateInit2(&stream, windowBits) != Z_OK) throw std::runtime_error("inflateInit2");
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + offset));
        stream.avail_in = static_cast<uInt>(bytes.size() - offset);
        int result = Z_OK;
        char block[16384];
        while (result == Z_OK) {
            stream.next_out = reinterpret_cast<Bytef*>(block);
            stream.avail_out = sizeof(block);
            result = inflate(&stream, Z_NO_FLUSH);
            out.append(block, sizeof(block) - stream.avail_out);
            if (out.size() > limit) result = Z_MEM_ERROR;
        }
        offset = bytes.size() - stream.avail_in;
        inflateEnd(&stream);
        if (result != Z_STREAM_END) throw std::runtime_error(std::string("inflate: ") + zError(result));
    } while (offset < bytes.size() && windowBits == 31);
    if (offset != bytes.size()) throw std::runtime_error("bytes after the end of the stream");
    return out;
}

}  // namespace technologytest
