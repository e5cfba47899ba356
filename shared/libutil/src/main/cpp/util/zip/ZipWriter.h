// A ZIP writer over zlib's raw deflate for outputs that cannot seek: every
// entry is deflated, carries general-purpose bit 3 and zip64 extra data, and
// its CRC and sizes follow the data in a data descriptor. The central
// directory is kept in memory as a chain of blocks until the archive is
// finished with zipFlushCentralDirectory (resumable on a full output) and
// zipCloseResumable. Owned by its creator; one thread at a time.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "util/zip/ZipOutput.h"

namespace util {
namespace zip {

// The statuses of the writer, as minizip's writer reports them.
enum ZipStatus : int {
    ZIP_STATUS_OK = 0,
    // The flush was cut short by a full output; call it again later.
    ZIP_STATUS_INCOMPLETE = 1,
    ZIP_STATUS_ERRNO = -1,
    ZIP_STATUS_PARAMERROR = -102,
    ZIP_STATUS_INTERNALERROR = -104
};

class ZipWriter;

// Writes the central directory block by block: ZIP_STATUS_OK when all of it is
// out, ZIP_STATUS_INCOMPLETE when the output took less than offered (call
// again), a negative status on failure, ZIP_STATUS_PARAMERROR for a null
// writer. An entry still open is closed first. The directory's start is the
// output position at the first call.
[[nodiscard]] int zipFlushCentralDirectory(ZipWriter* writer);
// Flushes the rest of the central directory, writes the end records (zip64
// ones beyond 65,535 entries or 4 GiB) and the comment (none when null),
// closes the output and frees the writer. A flush that cannot complete gives
// ZIP_STATUS_ERRNO; the writer is freed in every case.
[[nodiscard]] int zipCloseResumable(std::unique_ptr<ZipWriter> writer, const char* comment);

class ZipWriter {
public:
    // A writer for an archive starting at the output's current position; null
    // when memory is short. Requires: output outlives the writer.
    static std::unique_ptr<ZipWriter> open(ZipOutput& output) noexcept;
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Writes the local header of a new deflated entry dated in local time
    // (date as localtime_r gives it); level is zlib's (-1 default).
    [[nodiscard]] int openNewFileInZip(const std::string& name, const std::tm& date, int level);
    [[nodiscard]] int writeInFileInZip(const void* data, size_t length);
    // Writes the rest of the compressed data and the data descriptor.
    [[nodiscard]] int closeFileInZip();

    uint64_t getNumberOfEntries() const { return entries_; }

private:
    friend int zipFlushCentralDirectory(ZipWriter* writer);
    friend int zipCloseResumable(std::unique_ptr<ZipWriter> writer, const char* comment);

    // minizip's block size: four words of its header and the data fill 4 KiB.
    static constexpr size_t BLOCK_DATA_SIZE = 4096 - 4 * 4;
    struct CentralDirectoryBlock {
        size_t filled = 0;
        // Bytes of the block already written by an interrupted flush.
        uint64_t written = 0;
        unsigned char data[BLOCK_DATA_SIZE];
    };

    explicit ZipWriter(ZipOutput& output);
    [[nodiscard]] int writeAll(const void* data, size_t length);
    [[nodiscard]] int flushOutputBuffer();
    [[nodiscard]] int deflateInto(int flush);
    void addToCentralDirectory(const unsigned char* data, size_t length);
    void endDeflate();

    ZipOutput& output_;
    bool entryOpen_ = false;
    bool deflateActive_ = false;
    z_stream stream_;
    // Compressed bytes wait here and go out 64 KiB at a time, as in minizip.
    std::vector<unsigned char> outputBuffer_;
    size_t outputFilled_ = 0;
    uint32_t crc_ = 0;
    uint64_t uncompressedSize_ = 0;
    uint64_t compressedSize_ = 0;
    uint64_t localHeaderOffset_ = 0;
    uint32_t dosDate_ = 0;
    uint16_t flag_ = 0;
    std::string entryName_;
    std::deque<std::unique_ptr<CentralDirectoryBlock>> blocks_;
    uint64_t entries_ = 0;
    uint64_t centralDirectoryStart_ = 0;
    uint64_t centralDirectorySize_ = 0;
};

// The DOS date and time of a broken-down local time; dates outside the DOS
// range 1980-2107 are clamped to its ends.
uint32_t toDosDate(const std::tm& date);

}  // namespace zip
}  // namespace util
