// Reads all or part of one small file (typically under /proc or /sys) into
// memory, reporting every failure as a Result. One reader per call site and
// thread; it keeps the file open until close() or destruction.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "util/Result.h"

namespace util {
namespace osapi {

class FileReader {
public:
    FileReader() = default;
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    Result open(const std::string& path);
    void close();
    // The most that a read to the end of the file takes: the files read this
    // way are small, and a larger one is refused rather than swallowed whole.
    static constexpr uint64_t MAX_WHOLE_FILE_BYTES = 8u << 20;

    // Reads `bytes` bytes (0: to the end of the file, failing beyond
    // MAX_WHOLE_FILE_BYTES) from `offset` on.
    Result read(std::vector<char>& buffer, uint64_t bytes = 0, uint64_t offset = 0);
    // As read(), with NUL bytes replaced and the text trimmed; empty text fails.
    Result parse(std::string& text, char replacement = ' ', uint64_t bytes = 0, uint64_t offset = 0);

    const std::string& getPath() const { return path_; }

private:
    std::ifstream stream_;
    std::string path_;
};

}  // namespace osapi
}  // namespace util
