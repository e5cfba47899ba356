// Files whose content decides what code runs (a library to load, a file naming
// one): trusted only when they are regular files owned by root or the
// effective user that neither group nor others may write. Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace util {
namespace file {

// Empty when the file (links followed) is trusted, else why not, for a log line.
std::string whyUntrusted(const std::string& path);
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
// and every link on the way to it: the folder holding the file or a link may
// be written by nobody else (sticky or not), the folders above it may be
// sticky. Else the first that is not and why.
std::string whyUntrustedLinked(const std::string& path);
// The whole content of a trusted file of at most maximumBytes. The trust is
// checked on the opened descriptor, so the file read is the file checked.
// Throws util::AprException naming the path when it cannot be read, is not
// trusted or is larger.
std::string loadTrusted(const std::string& path, std::size_t maximumBytes);

}  // namespace file
}  // namespace util
