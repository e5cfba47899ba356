// Small path and text helpers shared by the parts of the crash-dump program.
// Stateless; any thread may call.
#pragma once

#include <cstdint>
#include <string>

namespace dumpproc {

// The prefix immediately followed by the path (no separator added); the path
// alone when the prefix is empty.
std::string dumpproc_prefixPath(const std::string& prefix, const std::string& path);
// The path when absolute, else base + "/" + path; "." and ".." components and
// repeated slashes removed (lexically, links are not followed).
std::string dumpproc_joinPath(const std::string& path, const std::string& base);
// The path up to its last "/" (without it); "" when it holds none.
std::string dumpproc_directoryOf(const std::string& path);
// "%li GB" above 10 GiB, "%li MB" above 10 MiB, "%li kB" above 10240 bytes,
// else "%li B"; integer division.
std::string dumpproc_formatSize(int64_t bytes);
// The text with every control character (below 0x20, and 0x7f) written as
// "\n", "\r", "\t" or "\xNN", and every byte that is not part of valid UTF-8
// as "\xNN", so that a value from the crashed process (a file name, a process
// name) can never start a line of its own nor make a summary unreadable.
std::string dumpproc_escapeControl(const std::string& text);
// Two directory levels above the own executable ("" when it is unknown).
std::string dumpproc_getInstallRoot();
// The install root, then "/.original_core_pattern".
std::string dumpproc_getOriginalCorePatternPath();

}  // namespace dumpproc
