/*
 * Opens ZIP archives from a file or from bytes in memory, lists their entry names and reads single
 * entries within size limits, all through minizip. Both openers fill a table of stream functions
 * and return a ZipFile made from the handle and the archive's size. readFileFromZip locates an
 * entry, checks its declared size, inflates it piece by piece and charges the bytes to an
 * InflationBudget, which a caller can carry from one entry to the next. Failures to open or read
 * surface as MinizipException.
 */
#include "util/zip/ZipReader.h"

#include <minizip/ioapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "util/MinizipException.h"

namespace util {
namespace zip {

namespace {

// What an entry's first read may allocate before it shows how much it holds.
constexpr std::uint64_t FIRST_STEP = 64 * 1024;

[[noreturn]] void openFailure(const std::string& name) {
    // Saved first, since building the message may change errno. The openers set errno to 0
    // beforehand, so an old error is not reported as the reason.
    const int error = errno;
    throw MinizipException("Unable to open ZIP file " + name + " (POSSIBLE error reason: " + std::strerror(error) + ")",
                           UNZ_BADZIPFILE);
}

// The second argument, a path for ordinary files, is here the address of the vector that
// openZipInMemory passes.
voidpf sourceOpen(voidpf, const void* bytes, int) {
    try {
        auto* source = new MemorySource();
        // The stream keeps its own copy, so the archive can be read after the caller's vector is
        // gone.
        source->bytes = *static_cast<const std::vector<char>*>(bytes);
        return source;
    } catch (...) {
        return nullptr;
    }
}

uLong sourceRead(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* source = static_cast<MemorySource*>(stream);
    const std::uint64_t length = source->bytes.size();
    // Requests beyond the end are cut to what is left; at the end the count is 0.
    const std::uint64_t left = source->position < length ? length - source->position : 0;
    const std::uint64_t count = size < left ? size : left;
    if (count > 0) std::memcpy(buffer, source->bytes.data() + source->position, count);
    source->position += count;
    return static_cast<uLong>(count);
}

uLong sourceWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T sourceTell(voidpf, voidpf stream) { return static_cast<MemorySource*>(stream)->position; }

long sourceSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* source = static_cast<MemorySource*>(stream);
    const std::uint64_t length = source->bytes.size();
    std::uint64_t target;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET:
            target = offset;
            break;
        case ZLIB_FILEFUNC_SEEK_CUR:
            // Offsets are unsigned, so a step back arrives as a wrapped value and the addition
            // wraps it back: position 100 with offset -22 gives 78.
            target = source->position + offset;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            target = length + offset;
            break;
        default:
            return -1;
    }
    // The position just past the last byte is allowed. A refused seek leaves the old position in
    // place.
    if (target > length) return -1;
    source->position = target;
    return 0;
}

int sourceClose(voidpf, voidpf stream) {
    // Frees the copy made by sourceOpen.
    delete static_cast<MemorySource*>(stream);
    return 0;
}

int sourceError(voidpf, voidpf) { return 0; }

// An archive file opened through minizip's standard functions, its size taken
// from the file that was opened (not from the path again).
struct FileOpening {
    open64_file_func open;
    std::uint64_t size;
};

voidpf fileOpen(voidpf opaque, const void* path, int mode) {
    auto* opening = static_cast<FileOpening*>(opaque);
    // The standard functions ignore their opaque pointer: minizip keeps this
    // one after the opening, but nothing reads it again.
    voidpf stream = opening->open(nullptr, path, mode);
    struct stat status;
    // When the size cannot be read, the 0 set by openZipFile remains.
    if (stream != nullptr && fstat(fileno(static_cast<FILE*>(stream)), &status) == 0) {
        opening->size = static_cast<std::uint64_t>(status.st_size);
    }
    return stream;
}

}  // namespace

void closeZip(unzFile handle) {
    if (handle != nullptr) unzClose(handle);
}

ZipFile openZipFile(const std::string& path) {
    zlib_filefunc64_def functions{};
    fill_fopen64_filefunc(&functions);
    // The standard open function has to be saved before fileOpen takes its slot, because fileOpen
    // calls it.
    FileOpening opening{functions.zopen64_file, 0};
    functions.zopen64_file = fileOpen;
    functions.opaque = &opening;
    errno = 0;
    unzFile handle = unzOpen2_64(path.c_str(), &functions);
    if (handle == nullptr) openFailure(path);
    // fileOpen stored the size while unzOpen2_64 was running.
    return ZipFile(handle, opening.size);
}

ZipFile openZipInMemory(const std::vector<char>& bytes) {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = sourceOpen;
    functions.zread_file = sourceRead;
    functions.zwrite_file = sourceWrite;
    functions.ztell64_file = sourceTell;
    functions.zseek64_file = sourceSeek;
    functions.zclose_file = sourceClose;
    functions.zerror_file = sourceError;
    functions.opaque = nullptr;
    errno = 0;
    unzFile handle = unzOpen2_64(&bytes, &functions);
    if (handle == nullptr) openFailure("<in-memory>");
    return ZipFile(handle, bytes.size());
}

std::vector<std::string> listFileNames(unzFile handle) {
    std::vector<std::string> names;
    // An archive without entries ends here with an empty list.
    if (unzGoToFirstFile(handle) != UNZ_OK) return names;
    std::vector<char> name(64, '\0');
    do {
        unz_file_info64 info;
        // In this loop continue jumps to the unzGoToNextFile condition, so an unreadable entry is
        // skipped and not tried again.
        if (unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) continue;
        // The first query gives only the length and the second fetches the name. The buffer is
        // reused and only grows: a name of 100 bytes makes it 101.
        if (name.size() < info.size_filename + 1) name.resize(info.size_filename + 1, '\0');
        if (unzGetCurrentFileInfo64(handle, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr,
                                    0) != UNZ_OK) {
            continue;
        }
        name[info.size_filename] = '\0';
        // Copied as a C string, so a name with a zero byte inside is cut there.
        names.emplace_back(name.data());
    } while (unzGoToNextFile(handle) == UNZ_OK);
    return names;
}

CurrentFile openFileInZip(unzFile handle) {
    // Opens whichever entry the handle stands on, so the caller has to locate one first.
    const int status = unzOpenCurrentFile(handle);
    if (status != UNZ_OK) throw MinizipException("Unable to open file from ZIP", status);
    return CurrentFile(handle);
}

std::string readFileFromZip(unzFile handle, const std::string& name) {
    // A fresh budget for this call alone; entries read this way do not count against each other.
    InflationBudget budget(MAX_ENTRY_SIZE);
    return readFileFromZip(handle, name, budget);
}

std::string readFileFromZip(unzFile handle, const std::string& name, InflationBudget& budget) {
    // The 1 asks for a case-sensitive match of the name.
    int status = unzLocateFile(handle, name.c_str(), 1);
    if (status != UNZ_OK) throw MinizipException("ZIP is missing the file " + name, status);
    unz_file_info64 info;
    status = unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (status != UNZ_OK) throw MinizipException("Unable to retrieve file info for " + name + " in ZIP", status);
    const auto refused = [&name](int error) {
        return MinizipException("Unable to retrieve " + name + " from ZIP", error);
    };
    // An entry that declares too much is refused before anything is inflated.
    if (info.uncompressed_size > MAX_ENTRY_SIZE) throw refused(UNZ_BADZIPFILE);
    CurrentFile current = openFileInZip(handle);
    // Reading fills at most the declared size or the budget, whichever is
    // less; one byte read beyond that shows a longer entry or one that does not
    // fit, and reading stops there. That byte goes elsewhere: a string grown
    // by one byte past a doubled size doubles its allocation again.
    const std::uint64_t most = std::min<std::uint64_t>(info.uncompressed_size, budget.left());
    std::string content;
    std::uint64_t total = 0;
    // For a declared size of 150000 and enough budget, the buffer grows to 65536, 131072 and
    // 150000 bytes; the next read asks for one byte more, gets 0 and ends the loop.
    for (;;) {
        char beyond = 0;
        char* into = &beyond;
        unsigned chunk = 1;
        if (total < most) {
            if (total == content.size()) {
                // The buffer doubles with what has been read: a forged size costs nothing.
                content.resize(
                    static_cast<size_t>(std::min<std::uint64_t>(most, std::max<std::uint64_t>(FIRST_STEP, 2 * total))));
            }
            into = &content[static_cast<size_t>(total)];
            // The cap of 1 GiB keeps the count within the int that unzReadCurrentFile returns.
            chunk = static_cast<unsigned>(std::min<std::uint64_t>(content.size() - total, 1u << 30));
        }
        const int read = unzReadCurrentFile(handle, into, chunk);
        if (read < 0) {
            // Bytes inflated before the error still count against the budget; the result does not
            // matter, as the read fails anyway.
            static_cast<void>(budget.take(total));
            throw refused(read);
        }
        total += static_cast<std::uint64_t>(read);
        if (read == 0 || total > most) break;
    }
    // The budget is charged first, so a wrong size does not spare it. An entry shorter than
    // declared is refused just like a longer one.
    if (!budget.take(total) || total != info.uncompressed_size) throw refused(UNZ_BADZIPFILE);
    content.resize(static_cast<size_t>(total));
    // The CRC is checked when the entry is closed after its last byte.
    status = current.close();
    if (status != UNZ_OK) throw refused(status);
    return content;
}

}  // namespace zip
}  // namespace util
