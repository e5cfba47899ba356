// Keeps a directory of per-event subdirectories (support alerts, crash
// reports) from growing without end: the newest subdirectories stay, older
// ones are removed with their contents. Runs on the caller's thread.
#pragma once

#include <apr_time.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace util {

class Log;

typedef std::vector<std::pair<apr_time_t, std::string>> DirectoryList;

// Keeps the maxNumDirectoriesToKeep subdirectories of baseDirectory with the
// newest change times (ties: the greater path stays) and removes the others;
// 0 keeps everything. Returns the number removed. Plain files are never
// touched. Reports each step to the log at level 7 when one is given.
uint64_t ageOldestDirectories(const std::string& baseDirectory, uint64_t maxNumDirectoriesToKeep, Log* log);

// Writes "[(time, path), (time, path)]"; "[]" for an empty list.
std::ostream& formatDirectoryList(std::ostream& out, const DirectoryList& directories);

}  // namespace util
