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
    path = newPath;
    stream.open(path.c_str(), std::ios::in | std::ios::binary);
    if (stream.fail() || stream.bad()) {
        const std::string failed = path;
        close();
        return Result((boost::format("Failed to open file '%s'") % failed).str());
    }
    stream.clear();
    return Result();
}

void FileReader::close() {
    path.clear();
    stream.close();
}

Result FileReader::read(std::vector<char>& buffer, uint64_t bytes, uint64_t offset) {
    buffer.clear();
    if (!stream.is_open()) return Result((boost::format("FileReader for file '%1%' not opened!") % path).str());
    try {
        stream.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
        if (stream.fail() || stream.bad()) {
            return Result((boost::format("Failed to seek offset %1% in file '%2%'") % offset % path).str());
        }
        if (bytes != 0) {
            buffer.resize(bytes);
            stream.read(buffer.data(), static_cast<std::streamsize>(bytes));
            buffer.resize(static_cast<size_t>(stream.gcount()));
        } else {
            size_t total = 0;
            buffer.resize(CHUNK);
            for (;;) {
                stream.read(buffer.data() + total, static_cast<std::streamsize>(CHUNK));
                const size_t got = static_cast<size_t>(stream.gcount());
                total += got;
                if (stream.fail() || stream.bad()) break;
                buffer.resize(total + CHUNK);
            }
            buffer.resize(total);
        }
    } catch (const std::exception&) {
        buffer.clear();
        return Result(
            (boost::format("Failed to read %1% bytes at offset %2% from file '%3%'") % bytes % offset % path).str());
    }
    return Result();
}

Result FileReader::parse(std::string& text, char replacement, uint64_t bytes, uint64_t offset) {
    text.clear();
    std::vector<char> buffer;
    Result result = read(buffer, bytes, offset);
    if (!result.isSuccess()) return result;
    std::replace(buffer.begin(), buffer.end(), '\0', replacement);
    text.assign(buffer.begin(), buffer.end());
    trimText(text);
    if (text.empty()) return Result((boost::format("No valid data found in '%1%'") % path).str());
    return Result();
}

}  // namespace osapi
}  // namespace util
