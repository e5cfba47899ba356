// Packs a list of files into a ZIP archive built in memory, in a string
// stream, through minizip; the file provider uploads such archives. Stateless;
// any thread.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "util/zip/FileToZip.h"

namespace util {

class Log;

namespace zip {

// Adds the files in order as entries named pathInside + nameInZip, each with
// the bytes [startOffset, endOffset) of its file, dated by its modification
// time in local time, and finishes the archive. Stops at the first file that
// cannot be added and logs it at level 4 when a log is given. Returns 0 on
// success, -1 when the archive cannot be created (archive then stays unset),
// otherwise the non-zero status of the failing file or of the archive's close.
// The caller owns the archive stream in every case in which one was made.
[[nodiscard]] int addFilesToZip(const FileList& files, std::unique_ptr<std::stringstream>& archive,
                                const std::string& pathInside, Log* log);

// The finished archive of the files under folder, or null when any file could
// not be added (the builder logs which).
std::unique_ptr<std::stringstream> writeFilesToZip(const FileList& files, const std::string& folder, Log* log);

}  // namespace zip
}  // namespace util
