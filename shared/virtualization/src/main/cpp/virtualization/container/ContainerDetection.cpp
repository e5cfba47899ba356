/*
 * Loads the control-group file of process 1 and looks for runtime names in it as plain substrings.
 * detectContainerType does the reading and turns a std::exception into the unknown type, while
 * containerTypeOfText holds the matching alone and touches no file. toString maps the result to
 * fixed literals.
 */
#include "virtualization/container/ContainerDetection.h"

#include <cctype>
#include <exception>
#include <locale>

#include "util/AprPool.h"
#include "util/DebugLog.h"
#include "util/File.h"
#include "virtualization/LocalFile.h"

namespace virtualization {
namespace container {

namespace {

bool debugOn(const util::DebugLog* debugLog) {
    return debugLog != nullptr && debugLog->isLoggable(util::Log::LOG_DEBUG);
}

}  // namespace

ContainerType containerTypeOfText(const std::string& text) {
    std::string lower = text;
    const std::locale locale;
    for (char& c : lower) c = std::tolower(c, locale);
    // Docker is tested first, so a text naming both, such as "/lxc/a/docker/b", gives Docker.
    if (lower.find("docker") != std::string::npos) return CONTAINER_TYPE_DOCKER;
    if (lower.find("lxc") != std::string::npos) return CONTAINER_TYPE_LXC;
    return CONTAINER_TYPE_UNKNOWN;
}

ContainerType detectContainerType(const util::DebugLog* debugLog, const std::string& root) {
    try {
        std::string text;
        {
            // The pool only has to live for the load; text owns its characters and outlives it.
            util::AprPool pool;
            text = util::File::load(root + "/proc/1/cgroup", pool.get(), 0, MAX_LOCAL_FILE_SIZE);
        }
        const ContainerType type = containerTypeOfText(text);
        if (type == CONTAINER_TYPE_UNKNOWN && debugOn(debugLog)) {
            debugLog->logf(util::Log::LOG_DEBUG, "Container detection: /proc/1/cgroup yielded nothing");
        }
        // Unknown is a normal answer here too: a readable file may name neither runtime.
        return type;
    } catch (const std::exception& e) {
        if (debugOn(debugLog)) {
            debugLog->logf(util::Log::LOG_DEBUG, "Container detection: Exception determining container type: %s",
                           e.what());
        }
        return CONTAINER_TYPE_UNKNOWN;
    }
}

const char* toString(ContainerType type) {
    switch (type) {
        case CONTAINER_TYPE_DOCKER:
            return "Docker";
        case CONTAINER_TYPE_LXC:
            return "LXC";
        default:
            return "unknown";
    }
}

}  // namespace container
}  // namespace virtualization
