/*
 * Identifies a module file by the first of three marks it can find: an id text, a build id, or a
 * digest of the content. dumpproc_getModuleVersion() opens and maps the file and hands the bytes
 * to dumpproc_scanModuleVersion(), which works on plain memory and tries the marks in that order.
 * The result is gathered in a ModuleVersion, which dumpproc_formatModuleVersion() turns into text
 * with the same precedence. dumpproc_moduleVersionText() wraps the whole path and turns exceptions
 * into a log line and an empty string.
 */
#include "dumpproc/unwinding/ModuleVersion.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "dumpproc/base/DumpPaths.h"
#include "dumpproc/base/DumpProcLog.h"
#include "dumpproc/base/FileOperations.h"
#include "dumpproc/privilege/ProcessFiles.h"
#include "processgroupid/PgiUtil.h"
#include "util/MD5.h"

namespace dumpproc {

namespace {

const uint32_t PT_NOTE_TYPE = 4;
const uint32_t NT_GNU_BUILD_ID_TYPE = 3;

// Little-endian reads that fail instead of leaving the bytes.
bool read32(const uint8_t* data, size_t size, uint64_t offset, uint32_t& value) {
    // The first test keeps size - offset from wrapping below zero; an offset equal to size then
    // fails the second.
    if (offset > size || size - offset < 4) return false;
    std::memcpy(&value, data + offset, 4);
    return true;
}

bool read64(const uint8_t* data, size_t size, uint64_t offset, uint64_t& value) {
    if (offset > size || size - offset < 8) return false;
    std::memcpy(&value, data + offset, 8);
    return true;
}

// Rounds up to a multiple of 4, the padding of note names and descriptors: 5 becomes 8, 20 stays
// 20. Working in 64 bits keeps a 32-bit size near its maximum from wrapping.
uint64_t alignNoteSize(uint64_t value) { return (value + 3) & ~uint64_t(3); }

// The first build-id note of one note segment; false when there is none.
bool findBuildIdNote(const uint8_t* data, size_t size, uint64_t offset, uint64_t length, ModuleVersion& version) {
    if (offset > size) return false;
    // A segment that claims more than the file holds is cut at the end of the file.
    uint64_t end = length > size - offset ? size : offset + length;
    // A note starts with three 32-bit words. The condition keeps all 12 bytes inside the data, so
    // the results of the reads below need no check.
    while (offset + 12 <= end) {
        uint32_t nameSize = 0;
        uint32_t descriptorSize = 0;
        uint32_t type = 0;
        (void)read32(data, size, offset, nameSize);
        (void)read32(data, size, offset + 4, descriptorSize);
        (void)read32(data, size, offset + 8, type);
        // With a 4-byte name and a 20-byte descriptor, the descriptor starts at offset + 16 and
        // the next note at offset + 36.
        uint64_t descriptor = offset + 12 + alignNoteSize(nameSize);
        uint64_t next = descriptor + alignNoteSize(descriptorSize);
        // This also covers the copy below: the descriptor ends no later than next.
        if (next > end) return false;
        // The length is part of the test because buildId has room for exactly BUILD_ID_SIZE bytes;
        // ids of another length are passed over.
        if (type == NT_GNU_BUILD_ID_TYPE && descriptorSize == BUILD_ID_SIZE) {
            std::memcpy(version.buildId, data + descriptor, BUILD_ID_SIZE);
            version.buildIdLength = BUILD_ID_SIZE;
            return true;
        }
        offset = next;
    }
    return false;
}

void findBuildId(const uint8_t* data, size_t size, ModuleVersion& version) {
    if (size < 5) return;
    // Byte 4 is the ELF class, where 2 means 64-bit. It decides the field offsets and entry size
    // used below.
    bool is64 = data[4] == 2;
    uint64_t table = 0;
    uint32_t count = 0;
    if (is64) {
        uint16_t count16 = 0;
        // In a 64-bit header the program header table's offset is at byte 32 and its 16-bit count
        // at 56, hence the minimum of 58 bytes. The 32-bit layout has them at 28 and 44.
        if (!read64(data, size, 32, table) || size < 58) return;
        std::memcpy(&count16, data + 56, 2);
        count = count16;
    } else {
        uint32_t table32 = 0;
        uint16_t count16 = 0;
        if (!read32(data, size, 28, table32) || size < 46) return;
        std::memcpy(&count16, data + 44, 2);
        table = table32;
        count = count16;
    }
    uint64_t entrySize = is64 ? 56 : 32;
    for (uint32_t index = 0; index < count; ++index) {
        uint64_t entry = table + index * entrySize;
        uint32_t type = 0;
        uint64_t offset = 0;
        uint64_t length = 0;
        if (!read32(data, size, entry, type)) return;
        if (type != PT_NOTE_TYPE) continue;
        if (is64) {
            // Offset and size in the file sit at bytes 8 and 32 of a 64-bit entry, and at 4 and 16
            // of a 32-bit one.
            if (!read64(data, size, entry + 8, offset) || !read64(data, size, entry + 32, length)) return;
        } else {
            uint32_t offset32 = 0;
            uint32_t length32 = 0;
            if (!read32(data, size, entry + 4, offset32) || !read32(data, size, entry + 16, length32)) return;
            offset = offset32;
            length = length32;
        }
        // A later note segment with a build id replaces an earlier one.
        (void)findBuildIdNote(data, size, offset, length, version);
    }
}

void findIdText(const uint8_t* data, size_t size, ModuleVersion& version) {
    const char* text = reinterpret_cast<const char*>(data);
    const char* marker = processgroupid::pgiutil_findBytes(text, size, "$Id:", 4);
    if (marker == nullptr) return;
    // Skips the four marker characters and the one after them. For "$Id: abc 12 $" the text starts
    // at 5, the closing dollar is at 12, and trimming leaves "abc 12".
    size_t start = static_cast<size_t>(marker - text) + 5;
    // A marker that ends the data puts start one past size, and size - start would wrap.
    if (start > size) return;
    const void* dollar = std::memchr(text + start, '$', size - start);
    if (dollar == nullptr) return;
    size_t end = static_cast<size_t>(static_cast<const char*>(dollar) - text);
    while (end > start && text[end - 1] == ' ') --end;
    version.idText.assign(text + start, end - start);
}

void appendHex(std::string& text, const uint8_t* bytes, size_t length) {
    static const char DIGITS[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 15];
    }
}

}  // namespace

// Expects a fresh version: an id text or build id already in it would keep the later steps from
// running.
void dumpproc_scanModuleVersion(ModuleVersion& version, const uint8_t* data, size_t size, bool searchId) {
    if (searchId) findIdText(data, size, version);
    if (version.idText.empty()) findBuildId(data, size, version);
    if (version.idText.empty() && version.buildIdLength == 0) {
        util::MD5 md5;
        // The digest is fed in pieces that fit its 32-bit length.
        for (size_t done = 0; done < size;) {
            // Pieces are at most 1 GiB, well inside int32_t. A file of 2.5 GiB is fed as 1, 1 and
            // 0.5 GiB.
            size_t piece = size - done < (size_t(1) << 30) ? size - done : (size_t(1) << 30);
            md5.update(data + done, static_cast<int32_t>(piece));
            done += piece;
        }
        md5.final(version.md5);
        version.md5Computed = true;
    }
}

void dumpproc_getModuleVersion(ModuleVersion& version, const std::string& path, const std::string& root) {
    // Only a regular file is opened: anything else counts as not there.
    struct stat status;
    int fd = dumpproc_openProcessFile(root, path, &status);
    // errno still comes from the open here, so no other call may be put between the two.
    if (fd < 0) {
        throw std::runtime_error(errno == EINVAL ? "Not a regular file" : "Failed to open file for version check");
    }
    const char* failure = nullptr;
    {
        unsigned char header[5] = {};
        ssize_t count = ::pread(fd, header, sizeof header, 0);
        // A file shorter than five bytes is refused here, before an empty one could reach mmap.
        if (count != static_cast<ssize_t>(sizeof header) || dumpproc_getElfClassOfHeader(header, sizeof header) == 0) {
            failure = "Could not determine ELF bitness";
        }
    }
    void* mapping = MAP_FAILED;
    size_t size = failure == nullptr ? static_cast<size_t>(status.st_size) : 0;
    if (failure == nullptr) {
        mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapping == MAP_FAILED) failure = "Failed to mmap file";
    }
    if (failure != nullptr) {
        ::close(fd);
        throw std::runtime_error(failure);
    }
    // Only the base name decides whether the id text is searched; the same word in a directory
    // name has no effect.
    bool searchId = std::strstr(processgroupid::pgiutil_baseName(path.c_str()), "kestrova") != nullptr;
    dumpproc_scanModuleVersion(version, static_cast<const uint8_t*>(mapping), size, searchId);
    ::munmap(mapping, size);
    ::close(fd);
}

std::string dumpproc_formatModuleVersion(const ModuleVersion& version) {
    if (!version.idText.empty()) return version.idText;
    std::string text;
    if (version.buildIdLength == BUILD_ID_SIZE) {
        text = "GNU Build-Id: ";
        appendHex(text, version.buildId, BUILD_ID_SIZE);
    } else if (version.md5Computed) {
        text = "MD5: ";
        appendHex(text, version.md5, sizeof version.md5);
    }
    return text;
}

std::string dumpproc_moduleVersionText(const std::string& path, const std::string& root) {
    try {
        ModuleVersion version;
        dumpproc_getModuleVersion(version, path, root);
        return dumpproc_formatModuleVersion(version);
    } catch (const std::exception& error) {
        DUMPPROC_LOG(LOG_INFO, COMPONENT_GENERAL, "error getting version from %s: %s",
                     dumpproc_prefixPath(root, path).c_str(), error.what());
    }
    return std::string();
}

}  // namespace dumpproc
