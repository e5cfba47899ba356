// Normalises, joins and splits arbitrary path text (paths come from options,
// the environment and the server); normalising twice must change nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/Path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path(reinterpret_cast<const char*>(data), size);
    std::string normalized = util::Path::normalize(path);
    if (util::Path::normalize(normalized) != normalized) __builtin_trap();
    util::Path::getParent(path, 3);
    util::Path::getFileName(path);
    util::Path::join(path, "/base/dir");
    std::string directory, name, extension;
    util::Path::split(path, directory, name, extension);
    if (directory + name + extension != path) __builtin_trap();
    return 0;
}
