/*
 * Reads the control-group file of process 1 and looks for the runtime's name in its text. Reading
 * and judging are separate functions, so the judgement can be run on any text. Failures derived
 * from std::exception end as CONTAINER_UNKNOWN with a debug line.
 */
#include "virtualization/container/ContainerDetection.h"

#include <cctype>
#include <exception>

#include "util/AprPool.h"
#include "util/DebugLog.h"
#include "util/File.h"

namespace virtualization {
namespace container {

namespace {

const char CGROUP_FILE[] = "/proc/1/cgroup";
// The control-group file is a few lines; a larger one is not what we look for.
const std::size_t MAXIMUM_CGROUP_BYTES = 1 << 20;

// With a detail, text is the format and must hold one %s for it; without one, text is printed as
// it stands, so a percent sign in it is harmless.
void debug(const util::DebugLog* log, const char* text, const char* detail) {
    if (log == nullptr || !log->isLoggable(util::Log::LOG_DEBUG)) return;
    if (detail != nullptr) {
        log->logf(util::Log::LOG_DEBUG, text, detail);
    } else {
        log->logf(util::Log::LOG_DEBUG, "%s", text);
    }
}

}  // namespace

ContainerType containerTypeOfCgroupText(const util::DebugLog* log, std::string text) {
    // The cast matters: std::tolower is undefined for negative values other than EOF, which a
    // plain char above 127 can be.
    for (char& character : text) character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    // Docker is looked for first, so a text naming both is Docker wherever the words stand.
    if (text.find("docker") != std::string::npos) return CONTAINER_DOCKER;
    if (text.find("lxc") != std::string::npos) return CONTAINER_LXC;
    debug(log, "Container detection: /proc/1/cgroup yielded nothing", nullptr);
    return CONTAINER_UNKNOWN;
}

ContainerType detectContainerType(const util::DebugLog* log) {
    try {
        std::string text;
        {
            // The pool is needed only for the load; text is declared outside this scope to outlive
            // it.
            util::AprPool pool;
            text = util::File::load(CGROUP_FILE, pool.get(), 0, MAXIMUM_CGROUP_BYTES);
        }
        return containerTypeOfCgroupText(log, std::move(text));
    } catch (const std::exception& error) {
        debug(log, "Container detection: Exception determining container type: %s", error.what());
        return CONTAINER_UNKNOWN;
    }
}

const char* toString(ContainerType type) {
    switch (type) {
        case CONTAINER_DOCKER:
            return "Docker";
        case CONTAINER_LXC:
            return "LXC";
        default:
            return "unknown";
    }
}

}  // namespace container
}  // namespace virtualization
