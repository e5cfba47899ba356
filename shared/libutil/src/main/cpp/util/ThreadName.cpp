/*
 * Shortens a name to its last bytes and gives it to the calling thread.
 */
#include "util/ThreadName.h"

#include <sys/prctl.h>

namespace util {

namespace {
// The kernel's 16 bytes include the terminating null.
constexpr std::size_t MAX_NAME_BYTES = 15;
}

std::string osThreadName(const std::string& name) {
    return name.size() <= MAX_NAME_BYTES ? name : name.substr(name.size() - MAX_NAME_BYTES);
}

bool setCurrentThreadName(const std::string& name) {
    const std::string kept = osThreadName(name);
    return prctl(PR_SET_NAME, kept.c_str(), 0, 0, 0) == 0;
}

}  // namespace util
