// One file to be put into an archive: which bytes of which file, under which
// name. File lists own their records; a list is built and read by one thread.
#pragma once

#include <apr_time.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace util {
namespace zip {

struct FileToZip {
    // The end offset that takes the whole file.
    static constexpr int64_t WHOLE_FILE = std::numeric_limits<int64_t>::max();

    std::string path;
    apr_time_t modificationTime = 0;
    // The entry name, relative to the archive's folder.
    std::string nameInZip;
    int64_t startOffset = 0;
    // Where taking stops; WHOLE_FILE for the end of the file.
    int64_t endOffset = WHOLE_FILE;
};

typedef std::vector<std::unique_ptr<FileToZip>> FileList;

}  // namespace zip
}  // namespace util
