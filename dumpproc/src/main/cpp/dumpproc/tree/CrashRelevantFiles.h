// The factory of the crash-relevant-files filters (by the crashed process's
// technology type), the names of the technology types, the directory listing
// the filters use, and the checked copy of a listed file into the dump.
// Stateless; main thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dumpproc/tree/ICrashRelevantFilesFilter.h"

namespace dumpproc {

// Files above this size are not copied into a dump.
const uint64_t CRASH_FILE_SIZE_LIMIT = 64ULL << 20;

// The filter for the process (its pid as this program sees it, globalPid; 0
// for none) of the technology type its process group has (0 for none),
// reporting paths below rootPrefix.
std::unique_ptr<ICrashRelevantFilesFilter> dumpproc_createCrashFilesFilter(int pid, int type,
                                                                           const std::string& rootPrefix);
// The same with the process's input already read (null for none).
std::unique_ptr<ICrashRelevantFilesFilter> dumpproc_createCrashFilesFilter(int pid, int type,
                                                                           const std::string& rootPrefix,
                                                                           std::unique_ptr<ProcessInputRecord> record);
// The name of a technology type number; null above 26.
const char* dumpproc_technologyTypeName(int type);
// The paths of a directory's entries in its order, without "." and "..", and
// without subdirectories when asked (entries of unknown type stay). With a
// root, the directory is opened as a process with that root sees it: no link
// on the way leads out of it.
std::vector<std::string> dumpproc_listDirectory(const std::string& directory, bool skipDirectories,
                                                const std::string& root = std::string());
// Copies a listed file through write when, opened as the process sees it
// below root, it is a regular file owned by owner and at most
// CRASH_FILE_SIZE_LIMIT bytes, at most limit bytes (the size measured before;
// a growing file is cut at the size seen); true when copied whole.
[[nodiscard]] bool dumpproc_copyCrashRelevantFile(const std::string& root, const std::string& path, uid_t owner,
                                                  uint64_t limit,
                                                  const std::function<bool(const char* data, size_t length)>& write);
// The size of a listed file that would be copied (as above); false for one
// that would not.
[[nodiscard]] bool dumpproc_measureCrashRelevantFile(const std::string& root, const std::string& path, uid_t owner,
                                                     uint64_t& size);

}  // namespace dumpproc
