/*
 * Loads a file, or a range of it, into memory and reports failures as Result values. A successful
 * open must come first; read then fetches raw bytes, and parse builds on read to deliver trimmed
 * text. The path is kept beside the stream for use in the messages.
 */
#include "util/osapi/FileReader.h"

#include <algorithm>
#include <exception>
#include <locale>

#include <boost/format.hpp>

#include "util/osapi/Splitters.h"

namespace util {
namespace osapi {

namespace {
const size_t CHUNK = 4096;
}

FileReader::~FileReader() { close(); }

Result FileReader::open(const std::string& newPath) {
    close();
    if (newPath.empty()) return Result("Invalid file path (empty)");
    path_ = newPath;
    stream_.open(path_.c_str(), std::ios::in | std::ios::binary);
    if (stream_.fail() || stream_.bad()) {
        // close() clears path_, so the name is copied first for the message.
        const std::string failed = path_;
        close();
        return Result((boost::format("Failed to open file '%s'") % failed).str());
    }
    stream_.clear();
    return Result();
}

void FileReader::close() {
    path_.clear();
    stream_.close();
}

Result FileReader::read(std::vector<char>& buffer, uint64_t bytes, uint64_t offset) {
    buffer.clear();
    if (!stream_.is_open()) return Result((boost::format("FileReader for file '%1%' not opened!") % path_).str());
    try {
        stream_.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        if (stream_.fail() || stream_.bad()) {
            return Result((boost::format("Failed to seek offset %1% in file '%2%'") % offset % path_).str());
        }
        if (bytes != 0) {
            buffer.resize(bytes);
            stream_.read(buffer.data(), static_cast<std::streamsize>(bytes));
            // A file shorter than the request is no error: asking for 100 bytes of a 40-byte file
            // succeeds with 40.
            buffer.resize(static_cast<size_t>(stream_.gcount()));
        } else {
            size_t total = 0;
            buffer.resize(CHUNK);
            // Reads until a chunk comes up short instead of asking for the size, which files under
            // /proc commonly report as 0. A 5000-byte file gives 4096 bytes, then 904 with the
            // stream failing, so the loop ends with total at 5000.
            for (;;) {
                stream_.read(buffer.data() + total, static_cast<std::streamsize>(CHUNK));
                const size_t got = static_cast<size_t>(stream_.gcount());
                total += got;
                // Checked before the end-of-file test so that a short last chunk counts too:
                // 8388608 bytes pass, 8388609 are refused.
                if (total > MAX_WHOLE_FILE_BYTES) {
                    buffer.clear();
                    return Result(
                        (boost::format("File '%1%' is larger than %2% bytes") % path_ % MAX_WHOLE_FILE_BYTES).str());
                }
                if (stream_.fail() || stream_.bad()) break;
                buffer.resize(total + CHUNK);
            }
            buffer.resize(total);
        }
    } catch (const std::exception&) {
        // The stream's exception mask is never set here, so what arrives is chiefly a failed
        // buffer allocation, for instance for a huge byte count.
        buffer.clear();
        return Result(
            (boost::format("Failed to read %1% bytes at offset %2% from file '%3%'") % bytes % offset % path_).str());
    }
    return Result();
}

Result FileReader::parse(std::string& text, char replacement, uint64_t bytes, uint64_t offset) {
    text.clear();
    std::vector<char> buffer;
    Result result = read(buffer, bytes, offset);
    if (!result.isSuccess()) return result;
    // NULs are replaced before trimming, so with the default replacement "a\0b\0" becomes "a b".
    std::replace(buffer.begin(), buffer.end(), '\0', replacement);
    text.assign(buffer.begin(), buffer.end());
    trimText(text);
    if (text.empty()) return Result((boost::format("No valid data found in '%1%'") % path_).str());
    return Result();
}

}  // namespace osapi
}  // namespace util
