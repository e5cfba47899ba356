// Reading ZIP archives through minizip: open an archive from a file or from
// bytes in memory, list its entry names and read one entry whole. A reader
// handle belongs to one thread at a time. Failures raise
// util::MinizipException; no partial content is returned.
#pragma once

#include <minizip/unzip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace util {
namespace zip {

// Entries whose declared size is larger are refused instead of allocated.
constexpr std::uint64_t MAX_ENTRY_SIZE = 256u * 1024u * 1024u;

void closeZip(unzFile handle);

// Owns one open reader handle and closes it when it goes.
class ZipFile {
public:
    explicit ZipFile(unzFile handle) : handle_(handle) {}
    ~ZipFile() { closeZip(handle_); }
    ZipFile(ZipFile&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    ZipFile(const ZipFile&) = delete;
    ZipFile& operator=(const ZipFile&) = delete;
    ZipFile& operator=(ZipFile&&) = delete;

    unzFile get() const { return handle_; }
    operator unzFile() const { return handle_; }

private:
    unzFile handle_;
};

// Closes the current entry of a reader handle when it goes.
class CurrentFile {
public:
    explicit CurrentFile(unzFile handle) : handle_(handle) {}
    ~CurrentFile() {
        if (handle_ != nullptr) unzCloseCurrentFile(handle_);
    }
    CurrentFile(CurrentFile&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    CurrentFile(const CurrentFile&) = delete;
    CurrentFile& operator=(const CurrentFile&) = delete;
    CurrentFile& operator=(CurrentFile&&) = delete;
    // Closes the entry now and returns minizip's status (a CRC error once the
    // whole entry has been read).
    int close() {
        const int status = handle_ != nullptr ? unzCloseCurrentFile(handle_) : UNZ_OK;
        handle_ = nullptr;
        return status;
    }

private:
    unzFile handle_;
};

// The state of an archive read from memory: its own copy of the bytes and the
// read position.
struct MemorySource {
    std::vector<char> bytes;
    std::uint64_t position = 0;
};

ZipFile openZipFile(const std::string& path);
// Copies the bytes; the caller's vector need not outlive the reader.
ZipFile openZipInMemory(const std::vector<char>& bytes);
// The entry names in archive order.
std::vector<std::string> listFileNames(unzFile handle);
// The uncompressed bytes of the entry with exactly this name; the length and
// CRC are checked.
std::string readFileFromZip(unzFile handle, const std::string& name);
CurrentFile openFileInZip(unzFile handle);

}  // namespace zip
}  // namespace util
