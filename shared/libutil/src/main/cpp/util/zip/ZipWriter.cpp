/*
 * Turns entry data into ZIP records that go out strictly forward. An entry passes through
 * openNewFileInZip, writeInFileInZip and closeFileInZip in that order: the bytes run through
 * deflateInto into one shared buffer, and flushOutputBuffer sends them on and counts them. Closing
 * an entry also queues its central header in blocks_, which zipFlushCentralDirectory later drains
 * and zipCloseResumable seals with the end records. The CRC, sizes and offset in the members
 * belong to the one entry being written, so entries cannot overlap.
 */
#include "util/zip/ZipWriter.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace util {
namespace zip {

namespace {

// Written low byte first, so this one reaches the archive as 50 4b 03 04, the letters PK followed
// by 3 and 4.
constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr uint32_t DATA_DESCRIPTOR_SIGNATURE = 0x08074b50;
constexpr uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr uint32_t END_SIGNATURE = 0x06054b50;
constexpr uint16_t ZIP64_EXTRA_ID = 0x0001;
constexpr uint16_t VERSION_DEFAULT = 20;
constexpr uint16_t VERSION_ZIP64 = 45;
constexpr uint16_t VERSION_MADE_BY = 0;
constexpr uint16_t FLAG_DATA_DESCRIPTOR = 8;
constexpr uint16_t METHOD_DEFLATE = 8;
// Both a limit and a marker: a 32-bit field holding this value tells the reader to look for the
// real one in the zip64 data.
constexpr uint64_t MAX_32 = 0xFFFFFFFFu;
constexpr uint64_t MAX_16 = 0xFFFFu;
constexpr size_t OUTPUT_BUFFER_SIZE = 65536;

// Little-endian fields appended to a record.
class Record {
public:
    Record& u16(uint64_t value) { return put(value, 2); }
    Record& u32(uint64_t value) { return put(value, 4); }
    Record& u64(uint64_t value) { return put(value, 8); }
    Record& bytes(const void* data, size_t length) {
        const auto* begin = static_cast<const unsigned char*>(data);
        bytes_.insert(bytes_.end(), begin, begin + length);
        return *this;
    }
    const unsigned char* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    unsigned char* at(size_t offset) { return bytes_.data() + offset; }

private:
    // Appends the low width bytes, lowest first: put(20, 2) gives 14 00 in hex. Higher bytes are
    // dropped silently, so callers clamp a value that may be too wide before they pass it.
    Record& put(uint64_t value, int width) {
        for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<unsigned char>(value >> (8 * i)));
        return *this;
    }
    std::vector<unsigned char> bytes_;
};

// Bits 1 and 2 of the general-purpose flag, which tell a reader how hard the data was compressed.
// Levels without a mark of their own, -1 among them, give 0. Together with bit 3, level 9 makes
// the flag 2 | 8 = 10.
uint16_t levelFlag(int level) {
    if (level == 8 || level == 9) return 2;
    if (level == 2) return 4;
    if (level == 1) return 6;
    return 0;
}

}  // namespace

// The date fills the high 16 bits and the time the low ones, with seconds halved. 2018-09-24
// 16:28:43 gives 24 + 32 * 9 + 512 * 38 = 19768 and 21 + 32 * 28 + 2048 * 16 = 33685, which reads
// back as second 42.
uint32_t toDosDate(const std::tm& date) {
    const int year = date.tm_year + 1900;
    // The lower end is 1 January 1980 at midnight, since day and month count from 1; the upper end
    // is 31 December 2107, 23:59:58.
    if (year < 1980) return (1u + 32u * 1u) << 16;
    if (year > 2107) return (31u + 32u * 12u + 512u * 127u) << 16 | (29u + 32u * 59u + 2048u * 23u);
    const uint32_t day = static_cast<uint32_t>(date.tm_mday) + 32u * static_cast<uint32_t>(date.tm_mon + 1) +
                         512u * static_cast<uint32_t>(year - 1980);
    const uint32_t time = static_cast<uint32_t>(date.tm_sec / 2) + 32u * static_cast<uint32_t>(date.tm_min) +
                          2048u * static_cast<uint32_t>(date.tm_hour);
    return day << 16 | time;
}

std::unique_ptr<ZipWriter> ZipWriter::open(ZipOutput& output) noexcept {
    try {
        // Plain new, because std::make_unique cannot reach the private constructor. The handler
        // also catches a failed allocation of the output buffer inside it.
        return std::unique_ptr<ZipWriter>(new ZipWriter(output));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

ZipWriter::ZipWriter(ZipOutput& output) : output_(output), stream_(), outputBuffer_(OUTPUT_BUFFER_SIZE) {}

// Frees zlib's state and nothing more: an entry still open gets no descriptor, and the output is
// not closed.
ZipWriter::~ZipWriter() { endDeflate(); }

// The flag makes a second call harmless, as when closeFileInZip has ended the stream and the
// destructor comes later.
void ZipWriter::endDeflate() {
    if (deflateActive_) deflateEnd(&stream_);
    deflateActive_ = false;
}

// A short write counts as a failure here, unlike in zipFlushCentralDirectory, which can resume.
// With length 0 the data pointer is not touched and may be null.
int ZipWriter::writeAll(const void* data, size_t length) {
    if (length == 0) return ZIP_STATUS_OK;
    return output_.write(data, length) == length ? ZIP_STATUS_OK : ZIP_STATUS_ERRNO;
}

// compressedSize_ grows here alone, so it is the entry's full size only after the last flush in
// closeFileInZip.
int ZipWriter::flushOutputBuffer() {
    const int status = writeAll(outputBuffer_.data(), outputFilled_);
    compressedSize_ += outputFilled_;
    outputFilled_ = 0;
    return status;
}

// A header may straddle blocks: with 4050 of 4080 bytes filled, a header of 60 puts 30 here and 30
// into a new block. The flush sends the blocks in order, so the split does not show in the
// archive.
void ZipWriter::addToCentralDirectory(const unsigned char* data, size_t length) {
    while (length > 0) {
        if (blocks_.empty() || blocks_.back()->filled == BLOCK_DATA_SIZE) {
            blocks_.push_back(std::make_unique<CentralDirectoryBlock>());
        }
        CentralDirectoryBlock& block = *blocks_.back();
        const size_t count = std::min(length, BLOCK_DATA_SIZE - block.filled);
        std::memcpy(block.data + block.filled, data, count);
        block.filled += count;
        data += count;
        length -= count;
    }
}

int ZipWriter::openNewFileInZip(const std::string& name, const std::tm& date, int level) {
    // The name's length has a 16-bit field in both headers. The refusal comes before any state
    // changes, so an entry already open goes on undisturbed.
    if (entryOpen_ || name.size() > MAX_16) return ZIP_STATUS_PARAMERROR;
    stream_ = z_stream();
    // Negative window bits ask zlib for raw deflate without its own header and checksum, which is
    // what a ZIP entry holds.
    if (deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return ZIP_STATUS_INTERNALERROR;
    }
    deflateActive_ = true;
    entryName_ = name;
    flag_ = static_cast<uint16_t>(FLAG_DATA_DESCRIPTOR | levelFlag(level));
    dosDate_ = toDosDate(date);
    crc_ = static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
    uncompressedSize_ = 0;
    compressedSize_ = 0;
    outputFilled_ = 0;
    // Must be read before the header goes out, as the central directory points to the header's
    // first byte.
    localHeaderOffset_ = output_.tell();
    entryOpen_ = true;

    // The sizes are unknown until the descriptor; the zip64 extra field
    // announces 8-byte sizes there.
    Record header;
    header.u32(LOCAL_HEADER_SIGNATURE).u16(VERSION_ZIP64).u16(flag_).u16(METHOD_DEFLATE).u32(dosDate_);
    // The extra field's 20 bytes are its id (2), its length (2) and two sizes of 8 bytes, which
    // stay zero here.
    header.u32(0).u32(MAX_32).u32(MAX_32).u16(name.size()).u16(20);
    header.bytes(name.data(), name.size());
    header.u16(ZIP64_EXTRA_ID).u16(16).u64(0).u64(0);
    return writeAll(header.data(), header.size());
}

// Runs deflate until the pending input is used up or, with Z_FINISH, until the stream has ended.
// The buffer has room at every call to deflate, because a full one is flushed at once.
int ZipWriter::deflateInto(int flush) {
    for (;;) {
        stream_.next_out = outputBuffer_.data() + outputFilled_;
        stream_.avail_out = static_cast<uInt>(OUTPUT_BUFFER_SIZE - outputFilled_);
        const int result = deflate(&stream_, flush);
        outputFilled_ = OUTPUT_BUFFER_SIZE - stream_.avail_out;
        if (result == Z_STREAM_ERROR) return ZIP_STATUS_INTERNALERROR;
        // A full buffer may mean that zlib holds more output, so the loop calls it again before it
        // judges whether the work is done.
        if (outputFilled_ == OUTPUT_BUFFER_SIZE) {
            const int status = flushOutputBuffer();
            if (status != ZIP_STATUS_OK) return status;
            continue;
        }
        // Tested before Z_BUF_ERROR: after a flush of an exactly full buffer zlib may have nothing
        // left to do and answer with that code, which is no failure once the input is used up.
        if (flush == Z_FINISH ? result == Z_STREAM_END : stream_.avail_in == 0) return ZIP_STATUS_OK;
        if (result == Z_BUF_ERROR) return ZIP_STATUS_INTERNALERROR;
    }
}

int ZipWriter::writeInFileInZip(const void* data, size_t length) {
    if (!entryOpen_) return ZIP_STATUS_PARAMERROR;
    const auto* bytes = static_cast<const Bytef*>(data);
    while (length > 0) {
        // avail_in is a uInt, narrower than size_t on 64-bit systems, so 2.5 GiB go in as pieces
        // of 1, 1 and 0.5 GiB.
        const uInt piece = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
        crc_ = static_cast<uint32_t>(crc32(crc_, bytes, piece));
        uncompressedSize_ += piece;
        stream_.next_in = const_cast<Bytef*>(bytes);
        stream_.avail_in = piece;
        const int status = deflateInto(Z_NO_FLUSH);
        if (status != ZIP_STATUS_OK) return status;
        bytes += piece;
        length -= piece;
    }
    return ZIP_STATUS_OK;
}

int ZipWriter::closeFileInZip() {
    if (!entryOpen_) return ZIP_STATUS_PARAMERROR;
    // Cleared first, so a close that fails is not tried again. Such an entry gets no central
    // header and is not counted.
    entryOpen_ = false;
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
    int status = deflateInto(Z_FINISH);
    endDeflate();
    // The last partly filled buffer has to go out before the descriptor, both for the order of
    // bytes and because compressedSize_ is read next.
    if (status == ZIP_STATUS_OK) status = flushOutputBuffer();
    if (status != ZIP_STATUS_OK) return status;

    Record descriptor;
    descriptor.u32(DATA_DESCRIPTOR_SIGNATURE).u32(crc_).u64(compressedSize_).u64(uncompressedSize_);
    status = writeAll(descriptor.data(), descriptor.size());
    if (status != ZIP_STATUS_OK) return status;

    // Values that do not fit their 32-bit field move to the zip64 extra field,
    // in the order the format gives: uncompressed, compressed, offset.
    Record extra;
    // The comparison includes MAX_32 itself, since that value in the 32-bit field would be read as
    // the marker. An offset of 5 GiB with small sizes gives 8 bytes here, and the header states 12
    // with the id and length.
    if (uncompressedSize_ >= MAX_32) extra.u64(uncompressedSize_);
    if (compressedSize_ >= MAX_32) extra.u64(compressedSize_);
    if (localHeaderOffset_ >= MAX_32) extra.u64(localHeaderOffset_);
    const bool zip64 = extra.size() > 0;
    Record header;
    header.u32(CENTRAL_HEADER_SIGNATURE).u16(zip64 ? VERSION_ZIP64 : VERSION_MADE_BY);
    header.u16(zip64 ? VERSION_ZIP64 : VERSION_DEFAULT).u16(flag_).u16(METHOD_DEFLATE).u32(dosDate_).u32(crc_);
    header.u32(std::min(compressedSize_, MAX_32)).u32(std::min(uncompressedSize_, MAX_32));
    header.u16(entryName_.size()).u16(zip64 ? extra.size() + 4 : 0).u16(0).u16(0).u16(0).u32(0);
    header.u32(std::min(localHeaderOffset_, MAX_32));
    header.bytes(entryName_.data(), entryName_.size());
    if (zip64) header.u16(ZIP64_EXTRA_ID).u16(extra.size()).bytes(extra.data(), extra.size());
    addToCentralDirectory(header.data(), header.size());
    ++entries_;
    return ZIP_STATUS_OK;
}

int zipFlushCentralDirectory(ZipWriter* writer) {
    if (writer == nullptr) return ZIP_STATUS_PARAMERROR;
    const int closeStatus = writer->entryOpen_ ? writer->closeFileInZip() : ZIP_STATUS_OK;
    // Taken after an open entry has been closed, so that its descriptor lies before the directory,
    // and kept by later calls, when the output has already moved on.
    if (writer->centralDirectoryStart_ == 0) writer->centralDirectoryStart_ = writer->output_.tell();
    if (closeStatus != ZIP_STATUS_OK) return closeStatus;
    while (!writer->blocks_.empty()) {
        ZipWriter::CentralDirectoryBlock& block = *writer->blocks_.front();
        // If the output takes 1000 of a block's 4080 bytes, the call ends as incomplete and the
        // next one offers the remaining 3080. A block is freed once all of it is out.
        const size_t offered = block.filled - static_cast<size_t>(block.written);
        const size_t taken = writer->output_.write(block.data + block.written, offered);
        writer->centralDirectorySize_ += taken;
        block.written += taken;
        if (taken < offered) return ZIP_STATUS_INCOMPLETE;
        writer->blocks_.pop_front();
    }
    return ZIP_STATUS_OK;
}

int zipCloseResumable(std::unique_ptr<ZipWriter> writer, const char* comment) {
    if (!writer) return ZIP_STATUS_PARAMERROR;
    const int flushStatus = zipFlushCentralDirectory(writer.get());
    writer->blocks_.clear();
    // An incomplete flush is a failure here too: the writer is freed on return, so nobody could
    // resume it.
    if (flushStatus != ZIP_STATUS_OK) {
        writer->output_.close();
        return ZIP_STATUS_ERRNO;
    }
    const uint64_t start = writer->centralDirectoryStart_;
    const uint64_t size = writer->centralDirectorySize_;
    const uint64_t entries = writer->entries_;
    int status = ZIP_STATUS_OK;
    if (start >= MAX_32 || size >= MAX_32 || entries > MAX_16) {
        const uint64_t zip64EndPosition = writer->output_.tell();
        Record zip64End;
        // The 44 is the record's length after the signature and this length field: 2 + 2 + 4 + 4
        // and four values of 8 bytes.
        zip64End.u32(ZIP64_END_SIGNATURE).u64(44).u16(VERSION_ZIP64).u16(VERSION_ZIP64).u32(0).u32(0);
        zip64End.u64(entries).u64(entries).u64(size).u64(start);
        zip64End.u32(ZIP64_LOCATOR_SIGNATURE).u32(0).u64(zip64EndPosition).u32(1);
        status = writer->writeAll(zip64End.data(), zip64End.size());
    }
    const size_t commentLength = comment == nullptr ? 0 : std::min<size_t>(std::strlen(comment), MAX_16);
    if (status == ZIP_STATUS_OK) {
        Record end;
        end.u32(END_SIGNATURE).u16(0).u16(0).u16(std::min(entries, MAX_16)).u16(std::min(entries, MAX_16));
        end.u32(std::min(size, MAX_32)).u32(std::min(start, MAX_32)).u16(commentLength);
        status = writer->writeAll(end.data(), end.size());
    }
    if (status != ZIP_STATUS_OK) {
        writer->output_.close();
        return status;
    }
    status = writer->writeAll(comment, commentLength);
    // The output is closed even when the comment failed, and the earlier error wins over one from
    // closing.
    if (writer->output_.close() != 0 && status == ZIP_STATUS_OK) status = ZIP_STATUS_ERRNO;
    return status;
}

}  // namespace zip
}  // namespace util
