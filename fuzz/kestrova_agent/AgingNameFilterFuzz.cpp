// The names the aging of dump directories acts on: a dump directory name is
// two decimal numbers of 64 bits joined by one underscore, and the prefix
// filter matches exactly the directories that begin with the prefix.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "agent/supportalert/fileAging/CrashReportAging.h"
#include "agent/supportalert/fileAging/OldDirectories.h"

namespace {

bool isDecimal(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using agent::supportalert::fileAging::CrashReportAging;
    using agent::supportalert::fileAging::OldDirectories;
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::size_t separator = name.find('_');
    const bool expected =
        separator != std::string::npos && isDecimal(name.substr(0, separator)) && isDecimal(name.substr(separator + 1));
    if (CrashReportAging::isDumpDirectoryName(name) != expected) __builtin_trap();

    const std::size_t prefixLength = size > 0 ? data[0] % (size + 1) : 0;
    const std::string prefix = name.substr(0, prefixLength);
    const std::string candidate = name.substr(size > 0 ? 1 : 0);
    const bool matches = candidate.size() >= prefix.size() && candidate.compare(0, prefix.size(), prefix) == 0;
    if (OldDirectories::matchesPrefix(candidate, true, prefix) != matches) __builtin_trap();
    if (OldDirectories::matchesPrefix(candidate, false, prefix)) __builtin_trap();
    return 0;
}
