// The decompressing half of a gzip data fragment: reads the compressed bytes
// of each body piece in blocks of 1024, inflates them into the reader's
// buffer (gzip, zlib or raw deflate, chosen from the content coding and the
// first bytes) and reports undecodable data to its capture. Several gzip
// members in a row decode as one body; other bytes after the end are
// reported once and dropped. A member of one response's fragment; one thread.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "technology/ws/filter/GzipCapture.h"
#include "util/BaseException.h"

namespace technology {
namespace ws {

class ConditionalLog;

namespace filter {

class DataFragment;

class GzipInputStream {
public:
    static constexpr int64_t blockSize = 1024;

    // The read found bytes it cannot decode. When the failing read had just
    // read a new input block, the exception carries a copy of it.
    class MalformedDataException : public util::BaseException {
    public:
        MalformedDataException(bool dataAvailable, std::vector<char> data);
        bool isDataAvailable() const { return dataAvailable_; }
        const std::vector<char>& getData() const { return data_; }

    private:
        bool dataAvailable_;
        std::vector<char> data_;
    };

    // The log (may be null) and the troubleshooter (may be null) are not owned.
    GzipInputStream(ConditionalLog* log, const util::Url& url, GzipTroubleshooter* troubleshooter, bool useGzip,
                    bool compressedInput, bool compressedOutput);
    ~GzipInputStream();
    GzipInputStream(const GzipInputStream&) = delete;
    GzipInputStream& operator=(const GzipInputStream&) = delete;

    // A new body piece begins; lastPiece is its isLastFragment.
    void refill(bool lastPiece);
    // Inflates into buffer, at most length bytes, and sets length to the
    // number produced (true even when 0 while input is being consumed);
    // false when the piece has no more input. endOfStream tells that the
    // compressed stream ended in this call. Throws MalformedDataException on
    // undecodable input (once; later reads answer false), std::bad_alloc
    // when zlib runs out of memory.
    [[nodiscard]] bool read(DataFragment& inner, char* buffer, int64_t& length, bool& endOfStream);

    // A deflate body began with a zlib header.
    bool isZlibDetected() const { return zlibDetected_; }
    // The compressed stream has ended (later bytes are dropped or begin a
    // new gzip member).
    bool isStreamEnded() const { return memberEnded_ || dropping_; }

private:
    [[nodiscard]] bool readBlock(DataFragment& inner, bool& blockRead);
    [[nodiscard]] bool startNextMemberOrDrop(DataFragment& inner);

    ConditionalLog* log_;
    z_stream stream_;
    bool initialized_ = false;
    std::unique_ptr<unsigned char[]> block_;
    int64_t blockLength_ = 0;
    bool useGzip_;
    bool zlibDetected_ = false;
    bool memberEnded_ = false;
    bool dropping_ = false;
    // zlib's error state is final: later reads of the response answer false.
    bool failed_ = false;
    GzipCapture capture_;
};

}  // namespace filter
}  // namespace ws
}  // namespace technology
