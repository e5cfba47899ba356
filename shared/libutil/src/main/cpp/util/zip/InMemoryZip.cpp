/*
 * Builds a ZIP archive in a string stream by giving minizip callbacks in place of file functions.
 * addFilesToZip opens the writer, runs addFile for the listed files with one shared buffer, closes
 * the writer and hands the stream over. addFile opens the source and an entry, copyFile moves the
 * bytes, and the entry is closed. The callbacks reach the stream through a MemoryArchive that
 * lives on the stack of addFilesToZip.
 */
#include "util/zip/InMemoryZip.h"

#include <apr_file_io.h>
#include <minizip/zip.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "util/AprPool.h"
#include "util/File.h"
#include "util/Log.h"
#include "util/zip/ZipWriter.h"

namespace util {
namespace zip {

namespace {

constexpr size_t CHUNK_SIZE = 0x40000;
constexpr int DEFAULT_LEVEL = -1;

// What the minizip callbacks share: the stream the open callback creates,
// owned here until it is handed to the caller.
struct MemoryArchive {
    std::unique_ptr<std::stringstream> stream;
};

std::stringstream& streamOf(voidpf stream) { return *static_cast<std::stringstream*>(stream); }

// Exceptions must not travel through minizip's C code, so a failed allocation becomes a null
// stream, which makes the opening fail.
voidpf memoryOpen(voidpf opaque, const void*, int) {
    try {
        auto* archive = static_cast<MemoryArchive*>(opaque);
        archive->stream.reset(new std::stringstream(std::ios::in | std::ios::out | std::ios::binary));
        return archive->stream.get();
    } catch (...) {
        return nullptr;
    }
}

uLong memoryRead(voidpf, voidpf stream, void* buffer, uLong size) {
    std::stringstream& archive = streamOf(stream);
    archive.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
    return static_cast<uLong>(archive.gcount());
}

uLong memoryWrite(voidpf, voidpf stream, const void* buffer, uLong size) {
    std::stringstream& archive = streamOf(stream);
    // The count comes from how far the write position moved. On a failed stream tellp gives -1,
    // and the result 0 tells minizip that the write fell short.
    const std::streampos before = archive.tellp();
    archive.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(size));
    const std::streampos after = archive.tellp();
    if (!archive || before < 0 || after < 0) return 0;
    return static_cast<uLong>(after - before);
}

ZPOS64_T memoryTell(voidpf, voidpf stream) {
    const std::streampos position = streamOf(stream).tellp();
    return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
}

// Moves the write position only. minizip goes back this way to fill in an entry's CRC and sizes
// once they are known.
long memorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    std::stringstream& archive = streamOf(stream);
    const auto distance = static_cast<std::streamoff>(offset);
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            archive.seekp(distance, std::ios::beg);
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            archive.seekp(distance, std::ios::cur);
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            archive.seekp(distance, std::ios::end);
            break;
        default:
            return -1;
    }
    return archive ? 0 : 1;
}

// The stream stays alive here, because the finished archive is still to be handed to the caller.
int memoryClose(voidpf, voidpf) { return 0; }

int memoryError(voidpf, voidpf stream) { return streamOf(stream).rdstate() != std::ios::goodbit ? 1 : 0; }

// An open file, closed when the copy is done.
struct SourceFile {
    apr_file_t* file = nullptr;
    ~SourceFile() {
        if (file != nullptr) apr_file_close(file);
    }
};

// Copies [startOffset, endOffset) of the file into the open entry; 0 or a
// negative status.
int copyFile(zipFile writer, const FileToZip& entry, apr_file_t* file, std::vector<char>& chunk) {
    if (entry.startOffset > 0) {
        apr_off_t offset = entry.startOffset;
        if (apr_file_seek(file, APR_SET, &offset) != APR_SUCCESS) return -1;
    }
    // The largest value stands for no limit, so a whole file is read until its end is reported.
    uint64_t left = UINT64_MAX;
    if (entry.endOffset != FileToZip::WHOLE_FILE) {
        // An end at or before the start gives an empty entry, not a wrapped huge count.
        left = entry.endOffset > entry.startOffset ? static_cast<uint64_t>(entry.endOffset - entry.startOffset) : 0;
    }
    while (left > 0) {
        // With a range of 600000 bytes and the 262144-byte buffer, full reads take 262144, 262144
        // and 75712 bytes.
        apr_size_t count = static_cast<apr_size_t>(std::min<uint64_t>(left, chunk.size()));
        const apr_status_t status = apr_file_read(file, chunk.data(), &count);
        if (count > 0) {
            const int written = zipWriteInFileInZip(writer, chunk.data(), static_cast<unsigned>(count));
            if (written != ZIP_OK) return written;
            left -= count;
        }
        // A file that ends before endOffset is no failure; the entry just holds fewer bytes.
        if (APR_STATUS_IS_EOF(status)) break;
        if (status != APR_SUCCESS) return -1;
    }
    return ZIP_OK;
}

int addFile(zipFile writer, const FileToZip& entry, const std::string& pathInside, std::vector<char>& chunk) {
    // The file is opened before its entry, so that a missing file leaves no
    // empty entry behind.
    AprPool pool;
    // Declared after the pool and so destroyed before it: the file must be closed while the pool
    // it was opened from still exists.
    SourceFile source;
    if (apr_file_open(&source.file, entry.path.c_str(), APR_FOPEN_READ | APR_FOPEN_BINARY, APR_FPROT_OS_DEFAULT,
                      pool.get()) != APR_SUCCESS) {
        source.file = nullptr;
        return -1;
    }
    // APR counts time in microseconds, time_t here in seconds.
    const std::time_t seconds = static_cast<std::time_t>(entry.modificationTime / 1000000);
    // Packing runs beside the agent's other threads: never localtime's shared buffer.
    std::tm date{};
    localtime_r(&seconds, &date);
    zip_fileinfo info{};
    info.dosDate = toDosDate(date);
    const std::string name = pathInside + entry.nameInZip;
    // Negative window bits produce raw deflate data without the zlib header and trailer, as ZIP
    // entries need it.
    int status = zipOpenNewFileInZip4_64(writer, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                         DEFAULT_LEVEL, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0, 0);
    if (status != ZIP_OK) return status;
    status = copyFile(writer, entry, source.file, chunk);
    // The entry is still open at this point; zipClose in addFilesToZip ends it, so the archive of
    // a failed packing can hold a partial entry.
    if (status < 0) return -1;
    return zipCloseFileInZip(writer);
}

}  // namespace

int addFilesToZip(const FileList& files, std::unique_ptr<std::stringstream>& archive, const std::string& pathInside,
                  Log* log) {
    MemoryArchive memory;
    zlib_filefunc64_def functions{};
    functions.zopen64_file = memoryOpen;
    functions.zread_file = memoryRead;
    functions.zwrite_file = memoryWrite;
    functions.ztell64_file = memoryTell;
    functions.zseek64_file = memorySeek;
    functions.zclose_file = memoryClose;
    functions.zerror_file = memoryError;
    functions.opaque = &memory;
    // memoryOpen ignores the name. The function table points to memory, which therefore has to
    // outlive the writer.
    zipFile writer = zipOpen2_64("memoryfile", APPEND_STATUS_CREATE, nullptr, &functions);
    if (writer == nullptr) return -1;
    // The callbacks keep using the stream until the close below; the caller
    // takes it over only then.
    int status = ZIP_OK;
    try {
        std::vector<char> chunk(CHUNK_SIZE);
        for (const std::unique_ptr<FileToZip>& entry : files) {
            status = addFile(writer, *entry, pathInside, chunk);
            if (status != ZIP_OK) {
                KESTROVA_LOGF(log, Log::LOG_INFO, "Failed File to ZIP: %s, Path inside: %s", entry->path.c_str(),
                              pathInside.c_str());
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        // Caught here so that zipClose below still runs and releases the writer.
        status = -1;
    }
    // A close that fails leaves a truncated archive: it fails the packing.
    const int closeStatus = zipClose(writer, nullptr);
    // The first failure wins; the close status counts only when the files went in without one.
    if (status == ZIP_OK && closeStatus != ZIP_OK) status = closeStatus;
    archive = std::move(memory.stream);
    return status;
}

std::unique_ptr<std::stringstream> writeFilesToZip(const FileList& files, const std::string& folder, Log* log) {
    std::unique_ptr<std::stringstream> archive;
    // addFilesToZip hands over a stream even after a failure, so the incomplete archive is dropped
    // here.
    if (addFilesToZip(files, archive, folder, log) != 0) archive.reset();
    return archive;
}

}  // namespace zip
}  // namespace util
