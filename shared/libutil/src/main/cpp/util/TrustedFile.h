// Files whose content decides what code runs (a library to load, a file naming
// one) or whom to believe (a CA bundle), and the folders holding them. The one
// rule, which scripts/install.sh and nodejs/harness/preload.js state in the
// same words: a part is root's or the effective user's, is a regular file or
// a folder as it is used, and neither group nor others may write it; a folder
// above the parts may be sticky instead, as the sticky bit keeps others from
// renaming what is not theirs (not from adding names, so a folder holding
// parts may not). testing/trust-rule.txt is the table all three pass.
// Stateless; any thread.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

#include "util/FileDescriptor.h"

namespace util {
namespace file {

// What a judged path is used as.
enum class Part {
    FILE,          // a file whose content is read or run
    FOLDER,        // a folder holding such files
    FOLDER_ABOVE,  // a folder above those
};

// Empty when the path (links followed) is trusted as the part, else why not
// ("owned by another user", "writable by group or others", "not a folder",
// "not a regular file", or why it cannot be looked at), for a log line.
std::string whyUntrusted(const std::string& path, Part part = Part::FILE);
// The same for what fstat or lstat described (the agent's storage judges its
// folders and files on the descriptors it opened).
std::string whyUntrustedStatus(const struct stat& info, Part part);
// Empty when the file and the folders that hold it are trusted (links
// followed; a folder as a file is, but a folder): every folder from the
// first of the tops the file lies below down to it, else the file's own
// folder. A folder that others may write is not, sticky or not (they could
// add names), but below dataTop (a storage the agent writes, whose shared
// folders are sticky), where the sticky bit keeps others from what is not
// theirs. Else the first that is not and why, for a log line.
std::string whyUntrustedWithin(const std::string& path, const std::vector<std::string>& tops,
                               const std::string& dataTop = std::string());
// Empty when a file that decides whom to believe (a CA bundle) is trusted,
// and every link on the way to it: the folder holding the file or a link is
// judged as a folder, the folders above it as folders above. Else the first
// that is not and why.
std::string whyUntrustedLinked(const std::string& path);
// Opens such a file so that what is read is what was judged: the links on the
// way as whyUntrustedLinked does, then the opened descriptor and every folder
// of the path it resolved to (a folder link's target and the folders above
// it too). The descriptor is close-on-exec; none, with why set to the first
// part that is not trusted or why it cannot be opened, when it is not.
FileDescriptor openTrustedLinked(const std::string& path, std::string& why);
// A path that names an open descriptor's file itself, not whatever its path
// names later (for a library that takes a path only).
std::string descriptorPath(int fd);
// The whole content of a trusted file of at most maximumBytes. The trust is
// checked on the opened descriptor, so the file read is the file checked.
// Throws util::AprException naming the path when it cannot be read, is not
// trusted or is larger.
std::string loadTrusted(const std::string& path, std::size_t maximumBytes);

}  // namespace file
}  // namespace util
