// The id maps of a user namespace another process made, written by the
// helper programs that stand in for newuidmap: the same map for uids and gids.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

// Writes map (lines "inside outside count") as the uid and the gid map of the
// user namespace of pid; false with errno set when the kernel refuses either.
inline bool writeNamespaceIdMap(pid_t pid, const std::string& map) {
    for (const char* which : {"/uid_map", "/gid_map"}) {
        const std::string path = "/proc/" + std::to_string(pid) + which;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool written = ::write(fd, map.data(), map.size()) == static_cast<ssize_t>(map.size());
        ::close(fd);
        if (!written) return false;
    }
    return true;
}
