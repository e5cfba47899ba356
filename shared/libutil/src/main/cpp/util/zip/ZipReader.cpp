#include "util/zip/ZipReader.h"

#include <minizip/ioapi.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "util/MinizipException.h"

namespace util {
namespace zip {

namespace {

[[noreturn]] void openFailure(const std::string& name) {
    const int error = errno;
    throw MinizipException("Unable to open ZIP file " + name + " (POSSIBLE error reason: " + std::strerror(error) + ")",
                           UNZ_BADZIPFILE);
}

voidpf sourceOpen(voidpf, const void* bytes, int) {
    try {
        auto* source = new MemorySource();
        source->bytes = *static_cast<const std::vector<char>*>(bytes);
        return source;
    } catch (...) {
        return nullptr;
    }
}

uLong sourceRead(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* source = static_cast<MemorySource*>(stream);
    const std::uint64_t length = source->bytes.size();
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
            target = source->position + offset;
            break;
        case ZLIB_FILEFUNC_SEEK_END:
            target = length + offset;
            break;
        default:
            return -1;
    }
    if (target > length) return -1;
    source->position = target;
    return 0;
}

int sourceClose(voidpf, voidpf stream) {
    delete static_cast<MemorySource*>(stream);
    return 0;
}

int sourceError(voidpf, voidpf) { return 0; }

}  // namespace

void closeZip(unzFile handle) {
    if (handle != nullptr) unzClose(handle);
}

ZipFile openZipFile(const std::string& path) {
    errno = 0;
    unzFile handle = unzOpen64(path.c_str());
    if (handle == nullptr) openFailure(path);
    return ZipFile(handle);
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
    return ZipFile(handle);
}

std::vector<std::string> listFileNames(unzFile handle) {
    std::vector<std::string> names;
    if (unzGoToFirstFile(handle) != UNZ_OK) return names;
    std::vector<char> name(64, '\0');
    do {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) continue;
        if (name.size() < info.size_filename + 1) name.resize(info.size_filename + 1, '\0');
        if (unzGetCurrentFileInfo64(handle, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr,
                                    0) != UNZ_OK) {
            continue;
        }
        name[info.size_filename] = '\0';
        names.emplace_back(name.data());
    } while (unzGoToNextFile(handle) == UNZ_OK);
    return names;
}

CurrentFile openFileInZip(unzFile handle) {
    const int status = unzOpenCurrentFile(handle);
    if (status != UNZ_OK) throw MinizipException("Unable to open file from ZIP", status);
    return CurrentFile(handle);
}

std::string readFileFromZip(unzFile handle, const std::string& name) {
    int status = unzLocateFile(handle, name.c_str(), 1);
    if (status != UNZ_OK) throw MinizipException("ZIP is missing the file " + name, status);
    unz_file_info64 info;
    status = unzGetCurrentFileInfo64(handle, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (status != UNZ_OK) throw MinizipException("Unable to retrieve file info for " + name + " in ZIP", status);
    // The declared size comes from the archive: bound it before allocating.
    if (info.uncompressed_size > MAX_ENTRY_SIZE) {
        throw MinizipException("Unable to retrieve " + name + " from ZIP", UNZ_BADZIPFILE);
    }
    std::string content(static_cast<size_t>(info.uncompressed_size), '\0');
    CurrentFile current = openFileInZip(handle);
    size_t total = 0;
    while (total < content.size()) {
        const unsigned chunk = static_cast<unsigned>(std::min<size_t>(content.size() - total, 1u << 30));
        const int read = unzReadCurrentFile(handle, &content[total], chunk);
        if (read < 0) throw MinizipException("Unable to retrieve " + name + " from ZIP", read);
        if (read == 0) break;
        total += static_cast<size_t>(read);
    }
    // The entry must end exactly at its declared size and match its CRC.
    char extra;
    const int more = unzReadCurrentFile(handle, &extra, 1);
    if (more < 0) throw MinizipException("Unable to retrieve " + name + " from ZIP", more);
    if (total != content.size() || more != 0) {
        throw MinizipException("Unable to retrieve " + name + " from ZIP", UNZ_BADZIPFILE);
    }
    status = current.close();
    if (status != UNZ_OK) throw MinizipException("Unable to retrieve " + name + " from ZIP", status);
    return content;
}

}  // namespace zip
}  // namespace util
