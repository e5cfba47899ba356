// Collecting the files of a tree for an archive (support archive, file
// provider). Runs on the caller's thread; the pool passed in is used by no
// other thread meanwhile.
#pragma once

#include <apr_pools.h>
#include <apr_time.h>

#include <cstdint>
#include <string>

#include "util/zip/FileToZip.h"

namespace util {
namespace file {

typedef bool (*NameFilter)(const char* name);

// Appends every regular file below dir whose name passes fileFilter (and,
// with useWindow, whose modification time lies strictly between low and
// high) as {dir/name, time, prefix/name, 0, endOffset}, depth first. Enters
// directories whose names pass dirFilter and do not begin with '.'; never
// follows links. A directory that cannot be opened or read ends quietly.
void listFilesRecursive(const std::string& dir, NameFilter fileFilter, NameFilter dirFilter, apr_time_t low,
                        apr_time_t high, zip::FileList& out, const std::string& prefix, apr_pool_t* pool,
                        bool useWindow, int64_t endOffset);

// The part after the last '/', or the whole path without one.
std::string baseName(const std::string& path);

}  // namespace file
}  // namespace util
