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

// Entries whose declared size is larger are refused before they are read.
constexpr std::uint64_t MAX_ENTRY_SIZE = 256u * 1024u * 1024u;

void closeZip(unzFile handle);

// Owns one open reader handle and closes it when it goes; knows how many
// bytes the archive it reads has, so that callers can bound what it inflates
// to by its size.
class ZipFile {
public:
    ZipFile(unzFile handle, std::uint64_t size) : handle_(handle), size_(size) {}
    ~ZipFile() { closeZip(handle_); }
    ZipFile(ZipFile&& other) noexcept : handle_(other.handle_), size_(other.size_) { other.handle_ = nullptr; }
    ZipFile(const ZipFile&) = delete;
    ZipFile& operator=(const ZipFile&) = delete;
    ZipFile& operator=(ZipFile&&) = delete;

    unzFile get() const { return handle_; }
    operator unzFile() const { return handle_; }
    // The archive's bytes, taken when it was opened.
    std::uint64_t size() const { return size_; }

private:
    unzFile handle_;
    std::uint64_t size_;
};

// What a series of entry reads may inflate together, counted in the bytes
// they actually inflate, whatever the entries declare. A read that would go
// beyond what is left is refused, and the budget stays exceeded from then on.
// Belongs to the one thread that reads.
class InflationBudget {
public:
    explicit InflationBudget(std::uint64_t bytes) : left_(bytes), exceeded_(false) {}

    std::uint64_t left() const { return left_; }
    bool exceeded() const { return exceeded_; }
    // Takes the bytes a read inflated; false (and exceeded) when they are more than is left.
    [[nodiscard]] bool take(std::uint64_t bytes) {
        if (exceeded_ || bytes > left_) {
            left_ = 0;
            exceeded_ = true;
            return false;
        }
        left_ -= bytes;
        return true;
    }

private:
    std::uint64_t left_;
    bool exceeded_;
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
// CRC are checked. Memory grows with what is read, never with what the entry
// declares.
std::string readFileFromZip(unzFile handle, const std::string& name);
// The same, refused once the bytes inflated go beyond what the budget has
// left; takes what it inflated from the budget, also when the entry then
// fails its checks.
std::string readFileFromZip(unzFile handle, const std::string& name, InflationBudget& budget);
CurrentFile openFileInZip(unzFile handle);

}  // namespace zip
}  // namespace util
